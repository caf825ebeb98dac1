/*
 * Names the application and wraps event dispatch so that exceptions from handlers go to
 * OnException, or to stderr when no handler is set, and the event loop keeps running.
 */
#include "manager/app/manager_application.h"

#include <cstdio>
#include <stdexcept>

namespace ostrel::manager {

void NameApplication(QCoreApplication& app) { app.setApplicationName(QStringLiteral("Ostrel")); }

TManagerApplication::TManagerApplication(int& argc, char** argv) : QApplication(argc, argv) {}

// After a caught exception the event counts as not handled (false).
bool TManagerApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) {
    if (OnException) {
      OnException(e);
    } else {
      std::fprintf(stderr, "Ostrel: %s\n", e.what());
    }
  } catch (...) {
    // Exceptions not derived from std::exception reach the handler as a runtime_error with a fixed
    // text. With no handler set they are dropped without any output.
    const std::runtime_error unknown("Unknown error");
    if (OnException) OnException(unknown);
  }
  return false;
}

}  // namespace ostrel::manager
