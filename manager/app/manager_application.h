// The manager's QApplication: every exception that reaches the event loop
// (from any event handler or slot) goes to the handler instead of ending the
// program.
#pragma once

#include <QApplication>
#include <exception>
#include <functional>

namespace ostrel::manager {

class TManagerApplication final : public QApplication {
 public:
  TManagerApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;

  // ApplicationEventsException; until set, the text goes to stderr.
  std::function<void(const std::exception&)> OnException;
};

}  // namespace ostrel::manager
