// TFormMenu: the manager's main window, a collector in its own right.
//
// Creation (FormCreate) stops the collector service, adds the tray icon,
// loads the settings, sizes the window and arms the one-shot start-up timer;
// the menu bar and tool buttons stay disabled until the first tick. The
// start-up step (TimerInitTimer) makes the alarm pool once, enables the
// menus and buttons, switches listening as InitStart says and hands over to
// the version check; when it raises, the error is reported and the step runs
// again at the next tick, reusing the one pool.
//
// Listening: SetListening switches the receivers and, only when that
// succeeds, the Listening flag, from which the Start/Stop buttons and
// actions are always derived.
//
// Every way out (close box, Close action, SIGTERM/SIGINT, log-out) goes
// through Shutdown(), once: stop both receivers, wait for the connections
// still being read, cancel what runs and wait, all while the event loop keeps
// serving and within StopWaitMs (the closing window shows while an alarm
// still executes), free the pool, save the settings, log
// "Application stops.", remove the tray icon and start the service when
// RunAsWinService is set. Nothing an alarm uses is freed before it ends.
//
// The Close action ends the program without the close handler: no wait
// with the closing window; the rest of the shutdown runs as for every
// other way out (listening stops, the pool is freed once every item is
// reported, the settings are saved, "Application stops." is logged and the
// service started when RunAsWinService is set).
//
// Commands: every action stays enabled, and every action with a shortcut
// is also added to the window itself and answers its shortcut in whichever
// window of the program is active, so shortcuts and the tray menu work while
// the menu bar and tool buttons are off and while the options, alarm options,
// about or help window has the focus, also with this window hidden in the
// tray (each such window carries the actions from its first focus on).
// Message boxes and file dialogs do not. ActionManager binds the actions to
// their handlers.
//
// Tray: Show (and a double click on the icon) brings the window back also
// from the minimized state; when the desktop's tray goes away the window
// shows itself, since it could not be reached any more.
//
// Everything here runs on the main thread. Intake threads reach the window
// only through its inbox (collector/inbox.h); the lists take its batches
// (lists/message_lists.h).
#pragma once

#include <QMainWindow>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "manager/collector/inbox.h"
#include "manager/collector/manager_collector.h"
#include "manager/collector/message_pump.h"
#include "manager/seams/seams.h"
#include "service/alarm_fan_out.h"

class QMenu;
class QWindow;
namespace Ui {
class TFormMenu;
}

namespace ostrel::manager {

class TFormClosing;
class TFormAbout;
class TMessageLists;

struct FormMenuOptions {
  int InitIntervalMs = 4000;
  int HouseKeepIntervalMs = 3600000;
  int CloseWaitPollMs = 20;
  // How long the end waits for cancelled alarms, in the close handler and
  // again before the pool is freed; what still runs then is left to its
  // thread.
  std::uint32_t StopWaitMs = service::kStopWaitMs;
  std::string BindAddress = "0.0.0.0";
};

class TFormMenu final : public QMainWindow {
  Q_OBJECT
 public:
  explicit TFormMenu(ManagerSeams seams, FormMenuOptions options = {});
  ~TFormMenu() override;

  // Operations.
  void SetListening(bool start);
  void EnableMainMenu(bool enable);
  void EnableToolButtons(bool enable);
  void ShowStatus(const QString& text);
  static void SetFormFont(QWidget& window);
  void HideAppTaskbarButton();
  void StartInitTimer();
  // The program body holds the start-up step while its splash is up and
  // releases it once the window is shown: the first tick then comes as soon
  // as the event loop runs.
  void HoldInitTimer();
  void ReleaseInitTimer();

  // Handlers.
  void FormCreate();
  void FormActivate();
  void FormDeactivate();
  void FormClose();
  void FormDestroy();
  void TimerInitTimer();
  void TimerHouseKeepTimer();
  void ApplicationEventsException(const std::exception& e);

  // The one shutdown routine (FormClose unless the Close action asks to
  // skip it, then FormDestroy); runs once.
  void Shutdown(bool run_close_handler = true);
  bool IsShutDown() const { return shut_down_; }

  // Actions of this window's shell.
  void ActionStartExecute();
  void ActionStopExecute();
  void ActionCloseExecute();
  void ActionAboutExecute();
  void TrayShowClick();
  void TrayHideClick();
  void ActionFunctionBarExecute();
  void ToggleAlarmPanel();
  void Action800X600Execute();
  void Action1024X768Execute();
  void ActionOstrelHelpExecute();
  void ActionVarnekHomePageExecute();
  void ActionQAPageExecute();
  // A page of the maker's through the desktop's browser; when no browser
  // can be started (no opener, or one that fails) an information box says so.
  void OpenMakerPage(const std::string& address);
  // The tray icon's mouse: a double click shows the window, a context
  // request pops the tray menu up at `at`.
  void TrayIconMessage(TrayActivation activation, QPoint at);
  // The desktop's tray came or went.
  void TrayAvailabilityChanged(bool available);
  // Bound to the alarm group's click; does nothing.
  void GroupBoxAlarmLogClick() {}

  // A window of the program (options, alarm options, about) was shown or
  // closed: the menu bar and tool buttons are off while one is up.
  void ShowChildWindow(QWidget& window);
  void ChildWindowClosed();
  // Gives the window of the program that just took the focus this window's
  // shortcut actions.
  void ShareShortcuts(QWindow* focus);

  bool Listening() const { return listening_; }
  bool InitPending() const { return init_pending_; }
  Ui::TFormMenu& Form() { return *ui_; }
  ManagerSeams& Seams() { return seams_; }
  TManagerCollector& Collector() { return *collector_; }
  MainThreadInbox& Inbox() { return *inbox_; }
  TFormClosing* FormClosing() const { return form_closing_.get(); }
  TFormAbout* FormAbout() const { return form_about_.get(); }
  QMenu& TntPopupMenuWin() { return *popup_win_; }
  QMenu& TntPopupMenuClear() { return *popup_clear_; }
  TMessageLists& Lists() { return *lists_; }

  QTimer TimerInit;
  QTimer TimerHouseKeep;

  // Hooks for the parts of the window built elsewhere: the lists take every
  // batch of rows and each finished alarm (before its texts are cleared); the
  // version check is queued by the start-up step (a raise logs ERR00004).
  std::function<void(InboxBatch& batch)> OnInboxBatch;
  std::function<void(concurrency::TZoTPWorkItem& item)> OnAlarmDone;
  std::function<void()> OnQueueVersionCheck;
  // Asked first about each finished item; true when it was the version
  // check's, which then goes no further.
  std::function<bool(concurrency::TZoTPWorkItem& item)> OnVersionCheckDone;
  // Called with the window's closing window each time the shutdown's wait
  // serves the event loop (tests watch the frames through it).
  std::function<void()> OnCloseWaitTurn;

 protected:
  bool event(QEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void ActionManager();
  void HandleInbox(InboxBatch& batch);
  void ApplyInitialSize();
  void BuildTrayMenu();
  void ResizeWindow(int width, int height);
  void WaitForRunningAlarms();
  // Start and Stop ticked as the Listening flag says.
  void ShowListeningState();
  void PlayAnimation();
  // Runs f; an exception goes to ApplicationEventsException.
  template <typename F>
  void Guarded(F&& f);

  std::unique_ptr<Ui::TFormMenu> ui_;
  ManagerSeams seams_;
  FormMenuOptions options_;
  std::unique_ptr<MainThreadInbox> inbox_;
  std::unique_ptr<TManagerCollector> collector_;
  std::unique_ptr<MessagePump> pump_;
  std::unique_ptr<QMenu> popup_win_;
  std::unique_ptr<QMenu> popup_clear_;
  std::unique_ptr<TMessageLists> lists_;
  std::unique_ptr<TFormClosing> form_closing_;
  std::unique_ptr<TFormAbout> form_about_;
  std::vector<QWidget*> child_windows_;
  std::vector<QAction*> shortcut_actions_;  // owned by the window's form
  QTimer animate_timer_;
  int animate_frame_ = 0;
  bool listening_ = false;
  bool init_pending_ = true;
  bool shut_down_ = false;
  // End of the close handler's wait for the alarms, once it has waited.
  std::optional<std::chrono::steady_clock::time_point> stop_deadline_;
};

}  // namespace ostrel::manager
