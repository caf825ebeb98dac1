// The manager's QApplication: every exception that reaches the event loop
// (from any event handler or slot) goes to the handler instead of ending the
// program. It stands for the application events component ApplicationEvents:
// OnException is bound to the main window's ApplicationEventsException.
#pragma once

#include <QApplication>
#include <exception>
#include <functional>

namespace ostrel::manager {

// The application's title "Ostrel". No display name is set: the window
// system would append it to every caption ("Options — Ostrel").
void NameApplication(QCoreApplication& app);

class TManagerApplication final : public QApplication {
 public:
  TManagerApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;

  // ApplicationEventsException; until set, the text goes to stderr.
  std::function<void(const std::exception&)> OnException;
};

}  // namespace ostrel::manager
