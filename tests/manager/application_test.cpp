// Exceptions that reach the event loop go to the handler; the loop goes on.
#include "manager/app/manager_application.h"

#include <gtest/gtest.h>

#include <QEvent>
#include <QTimer>
#include <stdexcept>

namespace ostrel::manager {
namespace {

class Raising final : public QObject {
 public:
  bool event(QEvent* e) override {
    if (e->type() == QEvent::User) throw std::runtime_error("handler failed");
    return QObject::event(e);
  }
};

TEST(TManagerApplication, AnExceptionFromAnEventGoesToTheHandler) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  int argc = 1;
  char name[] = "application_test";
  char* argv[] = {name, nullptr};
  TManagerApplication app(argc, argv);
  std::vector<std::string> seen;
  app.OnException = [&](const std::exception& e) { seen.push_back(e.what()); };
  Raising target;
  QCoreApplication::postEvent(&target, new QEvent(QEvent::User));
  QCoreApplication::postEvent(&target, new QEvent(QEvent::User));
  bool timer_ran = false;
  QTimer::singleShot(0, [&] { timer_ran = true; });
  // And from a slot, which Qt calls through an event as well.
  QTimer::singleShot(0, [] { throw std::logic_error("slot failed"); });
  QTimer::singleShot(50, &app, &QCoreApplication::quit);
  EXPECT_EQ(app.exec(), 0);
  EXPECT_TRUE(timer_ran);
  EXPECT_EQ(seen, (std::vector<std::string>{"handler failed", "handler failed", "slot failed"}));
}

}  // namespace
}  // namespace ostrel::manager
