#include "manager/app/program_body.h"

#include <signal.h>

#include <memory>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>

#include "alarms/program_snmp_agent.h"
#include "foundation/app_paths.h"
#include "foundation/log_file.h"
#include "foundation/lost_lines.h"
#include "foundation/messages.h"
#include "foundation/settings.h"
#include "foundation/system_log.h"
#include "manager/app/manager_application.h"
#include "manager/app/signal_watcher.h"
#include "manager/common/pictures.h"
#include "manager/windows/splash98.h"
#include "platform/host/open_files.h"
#include "platform/kernel/scoped_handle.h"
#include "service/service_messages.h"
#include "snmp/sa_engine_loader.h"

namespace ostrel::manager {
namespace {

// Shows the splash and serves the loop without user input for `ms`.
void ShowSplash(int ms) {
  if (ms <= 0) return;
  TSplash98Form splash;
  splash.show();
  splash.repaint();
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents,
                                    static_cast<int>(std::min<qint64>(50, ms - clock.elapsed())));
  }
  splash.hide();
}

}  // namespace

void ShowSplashThenWindow(TFormMenu& form, int splash_ms) {
  // The start-up step waits for the window: with RunAsService it hides the
  // window it finds shown, leaving the tray icon.
  form.HoldInitTimer();
  ShowSplash(splash_ms);
  if (form.IsShutDown()) return;
  form.show();
  form.ReleaseInitTimer();
}

int OstrelManagerMain(int argc, char** argv, ProgramOptions options) {
  // Before any thread: its TCP receiver is sized by what this leaves.
  platform::RaiseOpenFileLimit();
  TManagerApplication app(argc, argv);
  NameApplication(app);
  // Every window without an icon of its own (boxes, dialogs) shows the program's.
  app.setWindowIcon(pictures::AppIcon());
  // Hidden in the tray with every box closed, the program still runs.
  app.setQuitOnLastWindowClosed(false);
  ManagerSeams seams = options.MakeSeams ? options.MakeSeams() : MakeQtSeams();

  foundation::InitAppPath();
  if (!foundation::CheckLogDir()) {
    seams.boxes->ShowAndWait(BoxKind::kError, std::string(foundation::kErr00205));
    return 1;
  }
  if (!foundation::CheckConfDir()) {
    foundation::WriteSystemLog(foundation::kErr00204, foundation::llError);
    seams.boxes->ShowAndWait(BoxKind::kError, std::string(foundation::kErr00204));
    return 1;
  }
  if (!foundation::CheckHelpFile()) {
    foundation::WriteSystemLog(foundation::kErr00003, foundation::llWarning);
    seams.boxes->ShowAndWait(BoxKind::kWarning, std::string(foundation::kErr00003));
  }

  platform::ScopedHandle instance(platform::CreateMutexObject(true, "Ostrel"));
  if (!instance || platform::GetLastErrorCode() != 0) {
    seams.boxes->ShowAndWait(BoxKind::kInformation, std::string(foundation::kErr00001));
    return 0;
  }

  // The trap engine the program carries, for the window's SNMP agent.
  auto engine = std::make_unique<snmp::SnmpEngineScope>(foundation::CurrentSettings()->AppPath);
  // Ends after the window, before the engine: a trap alarm the window's end
  // left running may still call into the engine, which then stays loaded.
  struct KeepEngine {
    std::unique_ptr<snmp::SnmpEngineScope>& engine;
    ~KeepEngine() { alarms::KeepEngineForLeftRunningAlarms(engine); }
  } keep_engine{engine};

  TFormMenu form(std::move(seams), options.Form);
  app.OnException = [&form](const std::exception& e) { form.ApplicationEventsException(e); };
  SignalWatcher signal_watcher([&form](int signal) {
    if (signal == SIGHUP) {
      // As the service: log rotation closes the files, the next line reopens them.
      foundation::CloseLogFiles();
      foundation::WriteSystemLog(service::kLogFilesReopened, foundation::llInfo);
      return;
    }
    form.Shutdown();
    QCoreApplication::quit();
  });
  QObject::connect(&app, &QGuiApplication::commitDataRequest, &form, [&form] {
    form.Shutdown();
    QCoreApplication::quit();
  });

  // As the service: the count of log lines a full disk cost, once a storm of them stops.
  QTimer lost_lines;
  QObject::connect(&lost_lines, &QTimer::timeout, [] { foundation::FlushLostLineReports(); });
  lost_lines.start(1000);

  ShowSplashThenWindow(form, options.SplashMs);
  if (!form.IsShutDown()) app.exec();
  form.Shutdown();
  app.OnException = nullptr;
  return 0;
}

}  // namespace ostrel::manager
