#include "manager/windows/form_menu.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFileDialog>
#include <QFontInfo>
#include <QGuiApplication>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QWindow>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "concurrency/zo_thread_pool_manager.h"
#include "foundation/app_paths.h"
#include "foundation/config_io.h"
#include "foundation/housekeeping.h"
#include "foundation/messages.h"
#include "foundation/settings.h"
#include "foundation/system_log.h"
#include "manager/common/build_info.h"
#include "manager/common/menu_hints.h"
#include "manager/common/pictures.h"
#include "manager/lists/message_lists.h"
#include "manager/network/maker_host.h"
#include "manager/seams/win_service.h"
#include "manager/windows/form_about.h"
#include "manager/windows/form_alarming_settings.h"
#include "manager/windows/form_closing.h"
#include "manager/windows/form_settings.h"
#include "manager/windows/options_windows.h"
#include "manager/windows/tray_menu.h"
#include "manager/windows/version_binding.h"
#include "manager/windows/window_geometry.h"
#include "platform/notify/notifier.h"
#include "service/alarm_fan_out.h"
#include "service/service_messages.h"
#include "ui_form_menu.h"

namespace ostrel::manager {
namespace {

using foundation::llError;
using foundation::llInfo;
using foundation::WriteSystemLog;

QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }

// The foundation's boxes (settings file, local-host lookup) from any thread:
// shown by the main thread, which also keeps identical ones from piling up.
class InboxNoticeSink final : public platform::NoticeSink {
 public:
  explicit InboxNoticeSink(MainThreadInbox& inbox) : inbox_(inbox) {}
  void Present(platform::NoticeKind kind, const std::string& text,
               std::function<void()> closed) override {
    inbox_.PostBox(kind == platform::NoticeKind::kError     ? BoxKind::kError
                   : kind == platform::NoticeKind::kWarning ? BoxKind::kWarning
                                                            : BoxKind::kInformation,
                   text);
    closed();
  }

 private:
  MainThreadInbox& inbox_;
};

}  // namespace

template <typename F>
void TFormMenu::Guarded(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    ApplicationEventsException(e);
  } catch (...) {
    ApplicationEventsException(std::runtime_error("Unknown error"));
  }
}

TFormMenu::TFormMenu(ManagerSeams seams, FormMenuOptions options)
    : ui_(std::make_unique<Ui::TFormMenu>()), seams_(std::move(seams)), options_(options) {
  ui_->setupUi(this);
  inbox_ = std::make_unique<MainThreadInbox>([this](InboxBatch& b) { HandleInbox(b); });
  collector_ = std::make_unique<TManagerCollector>(
      *inbox_, options_.BindAddress,
      [this](const std::exception& e) { ApplicationEventsException(e); }, options_.StopWaitMs);
  platform::SetNoticeSink(std::make_shared<InboxNoticeSink>(*inbox_));
  pump_ = std::make_unique<MessagePump>(
      [this](const std::exception& e) { ApplicationEventsException(e); });

  TimerInit.setObjectName(QStringLiteral("TimerInit"));
  TimerInit.setInterval(options_.InitIntervalMs);
  TimerHouseKeep.setObjectName(QStringLiteral("TimerHouseKeep"));
  TimerHouseKeep.setInterval(options_.HouseKeepIntervalMs);
  animate_timer_.setInterval(40);

  // The caption carries the build's one version constant.
  setWindowTitle(QStringLiteral("Varnek Ostrel v") + QString::fromLatin1(kOstrelVersion));
  setWindowIcon(pictures::AppIcon());
  ui_->Panel->setStyleSheet(
      QStringLiteral("QFrame#Panel, QFrame#Shape1 { background-color: #5a5557; }"));
  ui_->Image1->setPixmap(pictures::HeaderPicture());
  const std::array<QToolButton*, 5> buttons = {ui_->ToolButtonStart, ui_->ToolButtonStop,
                                               ui_->ToolButtonClear, ui_->ToolButtonAlarm,
                                               ui_->ToolButtonGeneral};
  for (int i = 0; i < 5; ++i)
    buttons[static_cast<std::size_t>(i)]->setIcon(pictures::ImageHotList(i));
  ui_->ActionStart->setIcon(pictures::ActionImage(0));
  ui_->ActionStop->setIcon(pictures::ActionImage(1));
  ui_->ActionClearAllMessages->setIcon(pictures::ActionImage(4));
  ui_->ActionClearSysLog->setIcon(pictures::ActionImage(5));
  ui_->ActionClearAlarmMessages->setIcon(pictures::ActionImage(6));
  ui_->ActionVersionUpgrade->setIcon(pictures::ActionImage(25));
  // The View menu's "Resolution" entry is its own action, which opens the
  // sizes as a sub-menu and carries the hint the status bar shows.
  ui_->ActionResolution->setMenu(ui_->MenuResolution);
  ui_->ActionFunctionBar->setChecked(true);
  ui_->ActionAlarmMessages->setChecked(true);

  // The details pane and its splitter are hidden at start.
  ui_->TntGroupBoxSysLogMessageDetails->setVisible(false);
  ui_->SplitterAlarmLog->setStretchFactor(0, 1);
  ui_->SplitterAlarmLog->setStretchFactor(1, 0);
  ui_->SplitterAlarmLog->setSizes({600, 121});

  // Status bar: one panel.
  auto* panel = new QLabel(ui_->StatusBarMenu);  // owned by the status bar
  panel->setObjectName(QStringLiteral("StatusBarPanel0"));
  panel->setTextFormat(Qt::PlainText);
  panel->setMinimumWidth(300);
  ui_->StatusBarMenu->addWidget(panel, 1);

  // The two lists and their details pane take the inbox's batches and the
  // pool's completions.
  lists_ = std::make_unique<TMessageLists>(*ui_, seams_,
                                           [this](const QString& text) { ShowStatus(text); });
  OnInboxBatch = [this](InboxBatch& batch) { lists_->TakeBatch(batch); };
  OnAlarmDone = [this](concurrency::TZoTPWorkItem& item) { lists_->AlarmWorkItemDone(item); };

  // The tray menu (also the window's own context menu) and the Clear
  // button's drop-down.
  BuildTrayMenu();
  setContextMenuPolicy(Qt::CustomContextMenu);
  ui_->GroupBoxAlarmLog->installEventFilter(this);
  popup_clear_ = std::make_unique<QMenu>();
  popup_clear_->setObjectName(QStringLiteral("TntPopupMenuClear"));
  popup_clear_->addAction(ui_->ActionClearAllMessages);
  popup_clear_->addAction(ui_->ActionClearSysLog);
  popup_clear_->addAction(ui_->ActionClearAlarmMessages);
  ui_->ToolButtonClear->setMenu(popup_clear_.get());
  ui_->ToolButtonClear->setPopupMode(QToolButton::MenuButtonPopup);
  // The drop-down arrow comes on top of the usual button width.
  const int arrow = style()->pixelMetric(QStyle::PM_MenuButtonIndicator, nullptr, this);
  ui_->ToolButtonClear->setFixedWidth(ui_->ToolButtonClear->maximumWidth() + arrow + 4);
  // The actions work from their shortcuts also while the menu bar is off
  // and while another window of the program has the focus.
  for (QAction* a : findChildren<QAction*>()) {
    if (a->shortcut().isEmpty()) continue;
    a->setShortcutContext(Qt::ApplicationShortcut);
    addAction(a);
    shortcut_actions_.push_back(a);
  }
  // Qt honours a shortcut only through a shown window that carries its
  // action; with this window hidden in the tray, the one the user works in
  // must carry them too.
  connect(qGuiApp, &QGuiApplication::focusWindowChanged, this,
          [this](QWindow* focus) { ShareShortcuts(focus); });
  // The two free-standing menus have no parent to pass their hints on.
  ShowMenuHintsIn(*popup_win_, *ui_->StatusBarMenu);
  ShowMenuHintsIn(lists_->TntPopupMessage(), *ui_->StatusBarMenu);

  ActionManager();
  BindVersionCheck(*this);
  FormCreate();
}

TFormMenu::~TFormMenu() {
  try {
    Shutdown();
  } catch (...) {
  }
  platform::SetNoticeSink(nullptr);
}

// Binds the window's actions, timers and tray to their handlers.
void TFormMenu::ActionManager() {
  connect(&TimerInit, &QTimer::timeout, this, [this] {
    // The released start-up step ticks at once, then at its interval.
    if (TimerInit.interval() != options_.InitIntervalMs) TimerInit.start(options_.InitIntervalMs);
    Guarded([this] { TimerInitTimer(); });
  });
  connect(&TimerHouseKeep, &QTimer::timeout, this,
          [this] { Guarded([this] { TimerHouseKeepTimer(); }); });
  connect(&animate_timer_, &QTimer::timeout, this, [this] { PlayAnimation(); });
  // Start and Stop are checkable, so Qt ticks them before `triggered`; a
  // refused or failed switch must not leave the tick behind: the ticks
  // always come back from the Listening flag afterwards.
  connect(ui_->ActionStart, &QAction::triggered, this, [this] {
    Guarded([this] { ActionStartExecute(); });
    ShowListeningState();
  });
  connect(ui_->ActionStop, &QAction::triggered, this, [this] {
    Guarded([this] { ActionStopExecute(); });
    ShowListeningState();
  });
  connect(ui_->ToolButtonStart, &QToolButton::clicked, this,
          [this] { Guarded([this] { ActionStartExecute(); }); });
  connect(ui_->ToolButtonStop, &QToolButton::clicked, this,
          [this] { Guarded([this] { ActionStopExecute(); }); });
  connect(ui_->ActionClose, &QAction::triggered, this,
          [this] { Guarded([this] { ActionCloseExecute(); }); });
  connect(ui_->ActionAbout, &QAction::triggered, this,
          [this] { Guarded([this] { ActionAboutExecute(); }); });
  seams_.tray->OnActivated = [this](TrayActivation a, QPoint at) { TrayIconMessage(a, at); };
  seams_.tray->OnAvailabilityChanged = [this](bool available) {
    TrayAvailabilityChanged(available);
  };

  // Lists.
  connect(ui_->ActionClearAllMessages, &QAction::triggered, this,
          [this] { lists_->ActionClearAllMessagesExecute(); });
  connect(ui_->ActionClearSysLog, &QAction::triggered, this,
          [this] { lists_->ActionClearSysLogExecute(); });
  connect(ui_->ActionClearAlarmMessages, &QAction::triggered, this,
          [this] { lists_->ActionClearAlarmMessagesExecute(); });
  // Tool buttons that stand for an action.
  connect(ui_->ToolButtonClear, &QToolButton::clicked, ui_->ActionClearAllMessages,
          &QAction::trigger);
  connect(ui_->ToolButtonAlarm, &QToolButton::clicked, ui_->ActionAlarmOptions, &QAction::trigger);
  connect(ui_->ToolButtonGeneral, &QToolButton::clicked, ui_->ActionGeneralOptions,
          &QAction::trigger);
  // The options windows, made once and shown again (the tool buttons trigger these).
  connect(ui_->ActionGeneralOptions, &QAction::triggered, this,
          [this] { Guarded([this] { ShowChildWindow(FormSettingsOf(*this)); }); });
  connect(ui_->ActionAlarmOptions, &QAction::triggered, this,
          [this] { Guarded([this] { ShowChildWindow(FormAlarmingSettingsOf(*this)); }); });
  // View.
  connect(ui_->ActionFunctionBar, &QAction::triggered, this,
          [this] { ActionFunctionBarExecute(); });
  connect(ui_->ActionAlarmMessages, &QAction::triggered, this, [this] { ToggleAlarmPanel(); });
  connect(ui_->Action800X600, &QAction::triggered, this, [this] { Action800X600Execute(); });
  connect(ui_->Action1024X768, &QAction::triggered, this, [this] { Action1024X768Execute(); });
  // Help and the maker's pages.
  connect(ui_->ActionOstrelHelp, &QAction::triggered, this,
          [this] { Guarded([this] { ActionOstrelHelpExecute(); }); });
  connect(ui_->ActionVarnekHomePage, &QAction::triggered, this,
          [this] { Guarded([this] { ActionVarnekHomePageExecute(); }); });
  connect(ui_->ActionQAPage, &QAction::triggered, this,
          [this] { Guarded([this] { ActionQAPageExecute(); }); });
  // The window's own context menu is the tray menu.
  connect(this, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { popup_win_->popup(mapToGlobal(at)); });
}

void TFormMenu::BuildTrayMenu() {
  auto menu = std::make_unique<TTrayMenu>(QString::fromLatin1(kBuildMakerHost));
  menu->setObjectName(QStringLiteral("TntPopupMenuWin"));
  auto item = [&](const char* name, const char* text, auto&& on_click) {
    QAction* a = menu->AddItem(QString::fromLatin1(name), QString::fromLatin1(text));
    connect(a, &QAction::triggered, this, on_click);
  };
  auto action_item = [&](const char* name, const char* text, QAction* action) {
    QAction* a = menu->AddItem(QString::fromLatin1(name), QString::fromLatin1(text));
    a->setStatusTip(action->statusTip());
    connect(a, &QAction::triggered, action, &QAction::trigger);
  };
  item("TrayShow", "Show", [this] { TrayShowClick(); });
  item("TrayHide", "Hide", [this] { TrayHideClick(); });
  menu->AddSeparator(QStringLiteral("N1"));
  action_item("TrayHelp", "Ostrel Help", ui_->ActionOstrelHelp);
  menu->AddSeparator(QStringLiteral("N9"));
  action_item("VarnekHomePage", "Varnek Home Page", ui_->ActionVarnekHomePage);
  action_item("QuestionsAnswersPage", "FAQ Page", ui_->ActionQAPage);
  menu->AddSeparator(QStringLiteral("N2"));
  action_item("TrayAbout", "About...", ui_->ActionAbout);
  menu->AddSeparator(QStringLiteral("N7"));
  action_item("TrayExit", "Close", ui_->ActionClose);
  popup_win_ = std::move(menu);
}

// ---- Creation and start-up ----

void TFormMenu::FormCreate() {
  StopWinService(*seams_.services, kServiceName);
  SetFormFont(*this);
  HideAppTaskbarButton();
  seams_.tray->Add(pictures::AppIcon(), QStringLiteral("Ostrel"));
  foundation::LoadConfig();
  ApplyInitialSize();
  auto s = foundation::CurrentSettings();
  if (!s->ShowWindowAlarmLog) {
    ui_->GroupBoxAlarmLog->setVisible(false);
    ui_->ActionAlarmMessages->setChecked(false);
  }
  ui_->TntPanel->setVisible(s->ShowFunctionBar);
  ui_->ActionFunctionBar->setChecked(s->ShowFunctionBar);
  EnableMainMenu(false);
  EnableToolButtons(false);
  StartInitTimer();
  TimerHouseKeep.start();
}

void TFormMenu::ApplyInitialSize() {
  auto s = foundation::CurrentSettings();
  QScreen* screen = QGuiApplication::primaryScreen();
  const QSize screen_size = screen ? screen->size() : QSize(1024, 768);
  const QSize available = screen ? screen->availableSize() : screen_size;
  const InitialSize r = InitialWindowSize(s->IniMissing, screen_size, available,
                                          QSize(s->WindowWidth, s->WindowHeight), minimumSize());
  resize(r.size);
  CentreOnScreen(*this);
  if (r.maximised) setWindowState(windowState() | Qt::WindowMaximized);
}

void TFormMenu::SetFormFont(QWidget& window) {
  QFont font = window.font();
  if (font.family().compare(QStringLiteral("Segoe UI"), Qt::CaseInsensitive) == 0) return;
  const int former = font.pointSize();
  font.setFamily(QStringLiteral("Segoe UI"));
  font.setPointSize(former + 1);
  if (QFontInfo(font).family().compare(QStringLiteral("Segoe UI"), Qt::CaseInsensitive) != 0) {
    font.setFamily(QStringLiteral("Tahoma"));
    font.setPointSize(former);
  }
  window.setFont(font);
}

// On Linux the main window is the program's only top-level window, so it
// already has the one task-bar entry: nothing to hide.
void TFormMenu::HideAppTaskbarButton() {}

void TFormMenu::StartInitTimer() { TimerInit.start(); }

void TFormMenu::HoldInitTimer() { TimerInit.stop(); }

void TFormMenu::ReleaseInitTimer() {
  if (init_pending_ && !shut_down_) TimerInit.start(0);
}

void TFormMenu::TimerInitTimer() {
  if (!init_pending_ || shut_down_) return;
  auto s = foundation::CurrentSettings();
  // Without a tray the window could never be reached again: it stays.
  if (s->RunAsService && seams_.tray->Available()) hide();
  EnableMainMenu(true);
  EnableToolButtons(true);
  collector_->EnsurePool([this](concurrency::TZoTPWorkItem& item) {
    // A failed row update is logged only; the item's own failure line still
    // follows.
    try {
      if (OnVersionCheckDone && OnVersionCheckDone(item)) return;
      if (OnAlarmDone) OnAlarmDone(item);
    } catch (...) {
      WriteSystemLog(foundation::kErr00403, llError);
    }
  });
  SetListening(s->InitStart);
  TimerInit.stop();
  init_pending_ = false;
  try {
    if (OnQueueVersionCheck) OnQueueVersionCheck();
  } catch (...) {
    WriteSystemLog(foundation::kErr00004, llError);
  }
}

void TFormMenu::TimerHouseKeepTimer() { foundation::HouseKeepLogs(); }

// ---- Listening ----

void TFormMenu::SetListening(bool start) {
  if (start) {
    // Raises before anything below changes, naming the port that failed and
    // leaving nothing of this start open.
    for (const std::string& line : collector_->StartReceivers()) WriteSystemLog(line, llInfo);
  } else {
    collector_->StopUdp();
  }
  listening_ = start;
  ui_->ToolButtonStart->setEnabled(!start);
  ui_->ToolButtonStop->setEnabled(start);
  ShowListeningState();
  const std::string_view text = start ? service::kListeningStarts : service::kListeningStops;
  ShowStatus(Q(text));
  WriteSystemLog(text, llInfo);
  if (!start && !collector_->StopTcp()) {
    seams_.boxes->Show(BoxKind::kPlain, std::string(service::kTcpClosedWhileReceiving));
  }
}

void TFormMenu::ActionStartExecute() {
  if (listening_) return;
  // Before the start-up step there is no pool to take the alarms.
  if (collector_->Pool() == nullptr) {
    seams_.boxes->Show(BoxKind::kError, std::string(foundation::kErr00402));
    return;
  }
  SetListening(true);
}

void TFormMenu::ActionStopExecute() { SetListening(false); }

void TFormMenu::ShowListeningState() {
  ui_->ActionStart->setChecked(listening_);
  ui_->ActionStop->setChecked(!listening_);
}

void TFormMenu::EnableMainMenu(bool enable) {
  ui_->ActionMainMenuBar->setEnabled(enable);
  if (enable) ShowListeningState();
}

void TFormMenu::EnableToolButtons(bool enable) {
  ui_->ToolButtonStart->setEnabled(enable);
  ui_->ToolButtonStop->setEnabled(enable);
  ui_->ToolButtonClear->setEnabled(enable);
  ui_->ToolButtonAlarm->setEnabled(enable);
  ui_->ToolButtonGeneral->setEnabled(enable);
  if (enable) {
    ui_->ToolButtonStart->setEnabled(!listening_);
    ui_->ToolButtonStop->setEnabled(listening_);
  }
}

void TFormMenu::ShowStatus(const QString& text) {
  if (auto* panel = ui_->StatusBarMenu->findChild<QLabel*>(QStringLiteral("StatusBarPanel0"))) {
    panel->setText(text);
  }
}

// ---- Focus and child windows ----

bool TFormMenu::event(QEvent* e) {
  if (e->type() == QEvent::WindowActivate) FormActivate();
  if (e->type() == QEvent::WindowDeactivate) FormDeactivate();
  return QMainWindow::event(e);
}

void TFormMenu::FormActivate() {
  animate_frame_ = 0;
  animate_timer_.start();
}

void TFormMenu::PlayAnimation() {
  try {
    ui_->Animate->setPixmap(pictures::AnimationFrame(animate_frame_));
    if (++animate_frame_ >= pictures::kAnimationFrames) animate_timer_.stop();
  } catch (...) {
    animate_timer_.stop();
  }
}

void TFormMenu::FormDeactivate() {
  for (QWidget* w : child_windows_) {
    if (w->isVisible()) {
      EnableMainMenu(false);
      EnableToolButtons(false);
      return;
    }
  }
}

void TFormMenu::ShareShortcuts(QWindow* focus) {
  if (focus == nullptr) return;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w == this || w->windowHandle() != focus) continue;
    // Lasting windows only: not a menu, splash or tip, nor a box or file
    // dialog, which hold up the window they speak for.
    const Qt::WindowType type = w->windowType();
    if (type != Qt::Window && type != Qt::Dialog) return;
    if (qobject_cast<QMessageBox*>(w) != nullptr || qobject_cast<QFileDialog*>(w) != nullptr) {
      return;
    }
    const QList<QAction*> carried = w->actions();
    for (QAction* a : shortcut_actions_) {
      if (!carried.contains(a)) w->addAction(a);
    }
    return;
  }
}

void TFormMenu::ShowChildWindow(QWidget& window) {
  if (std::find(child_windows_.begin(), child_windows_.end(), &window) == child_windows_.end()) {
    child_windows_.push_back(&window);
  }
  window.show();
  window.raise();
  window.activateWindow();
  FormDeactivate();
}

void TFormMenu::ChildWindowClosed() {
  EnableMainMenu(true);
  EnableToolButtons(true);
}

void TFormMenu::ActionAboutExecute() {
  if (!form_about_) {
    form_about_ = std::make_unique<TFormAbout>(this);
    form_about_->OnClosed = [this] { ChildWindowClosed(); };
  }
  ShowChildWindow(*form_about_);
}

void TFormMenu::TrayShowClick() {
  // A window minimized from its title bar comes back too.
  if (windowState() & Qt::WindowMinimized) setWindowState(windowState() & ~Qt::WindowMinimized);
  show();
  raise();
  activateWindow();
}

void TFormMenu::TrayHideClick() {
  if (seams_.tray->Available()) hide();
}

void TFormMenu::TrayIconMessage(TrayActivation activation, QPoint at) {
  if (activation == TrayActivation::kDoubleClick) TrayShowClick();
  if (activation == TrayActivation::kContextMenu) {
    raise();
    activateWindow();
    popup_win_->popup(at);
  }
}

void TFormMenu::TrayAvailabilityChanged(bool available) {
  // Hidden with no tray to come back from, the window would be lost.
  if (!available && !shut_down_ && (isHidden() || isMinimized())) TrayShowClick();
}

// ---- View ----

void TFormMenu::ActionFunctionBarExecute() {
  const bool state = !ui_->TntPanel->isVisibleTo(this);
  ui_->TntPanel->setVisible(state);
  ui_->ActionFunctionBar->setChecked(state);
  foundation::UpdateSettings([state](foundation::Settings& s) { s.ShowFunctionBar = state; });
}

void TFormMenu::ToggleAlarmPanel() {
  constexpr int kAlarmPanelHeight = 120;
  bool state = false;
  if (ui_->GroupBoxAlarmLog->isVisibleTo(this)) {
    ui_->GroupBoxAlarmLog->setVisible(false);
  } else {
    ui_->GroupBoxAlarmLog->setVisible(true);
    const int room = ui_->SplitterAlarmLog->height() - ui_->SplitterAlarmLog->handleWidth();
    ui_->SplitterAlarmLog->setSizes({std::max(room - kAlarmPanelHeight, 1), kAlarmPanelHeight});
    state = true;
  }
  ui_->ActionAlarmMessages->setChecked(state);
  foundation::UpdateSettings([state](foundation::Settings& s) { s.ShowWindowAlarmLog = state; });
}

void TFormMenu::ResizeWindow(int width, int height) {
  if (windowState() & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen)) {
    setWindowState(windowState() &
                   ~(Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen));
  }
  resize(width, height);
}

void TFormMenu::Action800X600Execute() { ResizeWindow(800, 600); }

void TFormMenu::Action1024X768Execute() { ResizeWindow(1024, 768); }

bool TFormMenu::eventFilter(QObject* watched, QEvent* e) {
  if (watched == ui_->GroupBoxAlarmLog && e->type() == QEvent::MouseButtonRelease) {
    GroupBoxAlarmLogClick();
  }
  if (watched == ui_->GroupBoxAlarmLog && e->type() == QEvent::MouseButtonDblClick) {
    ui_->ActionAlarmMessages->trigger();
    return true;
  }
  return QMainWindow::eventFilter(watched, e);
}

// ---- Help and the maker's pages ----

void TFormMenu::ActionOstrelHelpExecute() {
  seams_.help->ShowHelp(foundation::CurrentSettings()->HelpFile, std::string());
}

void TFormMenu::ActionVarnekHomePageExecute() { OpenMakerPage(MakerHost()); }

void TFormMenu::ActionQAPageExecute() { OpenMakerPage(MakerHost() + "/faq/index.php"); }

void TFormMenu::OpenMakerPage(const std::string& address) {
  // The opener's verdict may come later; the seams end with this window.
  seams_.urls->Open(address, [this, address] {
    seams_.boxes->Show(BoxKind::kInformation,
                       "No web browser could be started for " + address + ".");
  });
}

// ---- The inbox ----

void TFormMenu::HandleInbox(InboxBatch& batch) {
  for (const BoxRequest& b : batch.Boxes) seams_.boxes->Show(b.Kind, b.Text);
  if (OnInboxBatch) OnInboxBatch(batch);
}

// ---- Errors ----

void TFormMenu::ApplicationEventsException(const std::exception& e) {
  const std::string text = std::string("ERROR : Please send this error message to ") +
                           kSupportEmail + " for trouble solving." + " : " + e.what();
  WriteSystemLog(text, llError);
  seams_.boxes->Show(BoxKind::kError, text);
}

// ---- The end ----

void TFormMenu::closeEvent(QCloseEvent* e) {
  Shutdown();
  e->accept();
  QCoreApplication::quit();
}

void TFormMenu::ActionCloseExecute() {
  Shutdown(false);
  QCoreApplication::quit();
}

void TFormMenu::Shutdown(bool run_close_handler) {
  if (shut_down_) return;
  shut_down_ = true;
  TimerInit.stop();
  TimerHouseKeep.stop();
  if (run_close_handler) FormClose();
  FormDestroy();
}

void TFormMenu::FormClose() {
  // Intake first, so nothing new is scheduled while the alarms end.
  Guarded([this] { SetListening(false); });
  WaitForRunningAlarms();
}

void TFormMenu::WaitForRunningAlarms() {
  concurrency::TZoThreadPoolManager* pool = collector_->Pool();
  if (pool == nullptr) return;
  const platform::TIdTCPServer& tcp = collector_->IdTCPSysLogServer;
  const auto poll = std::chrono::milliseconds(options_.CloseWaitPollMs);
  const auto end =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.StopWaitMs);
  stop_deadline_ = end;  // freeing the pool waits no longer than this
  bool cancelled = false;
  // The loop keeps serving: the closing window turns, done reports arrive.
  // Cancelling shuts the alarms' connections down, so they end at once; the
  // bound only guards against a wait nothing can interrupt.
  for (;;) {
    const bool connections = tcp.ConnectionCount() > 0;
    // A connection thread may still schedule alarms: cancel after the last.
    if (!connections && !cancelled) {
      cancelled = true;
      if (pool->ExecutingCount() > 0) {
        pool->CancelAll();
        if (!form_closing_) form_closing_ = std::make_unique<TFormClosing>();
        form_closing_->show();
      }
    }
    if (!connections && pool->ExecutingCount() == 0) break;
    if (std::chrono::steady_clock::now() >= end) break;
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, options_.CloseWaitPollMs);
    pump_->PumpNow();
    if (pool->OutstandingCount() > 0) {
      pool->WaitUntilIdle(static_cast<std::uint32_t>(options_.CloseWaitPollMs));
    } else {
      std::this_thread::sleep_for(poll);
    }
    if (OnCloseWaitTurn && form_closing_ && form_closing_->isVisible()) OnCloseWaitTurn();
  }
  if (form_closing_) form_closing_->close();
}

void TFormMenu::FormDestroy() {
  // Without the close handler (the Close action) listening stops here; a
  // receiver left on by a half-done start stops too.
  if (listening_) Guarded([this] { SetListening(false); });
  collector_->StopUdp();
  collector_->StopTcp();
  // Frees the pool once every item is reported; the rows still get them.
  collector_->FreePool(
      [this] {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents,
                                        options_.CloseWaitPollMs);
      },
      stop_deadline_);
  inbox_->DrainNow();
  if (foundation::CheckConfDir()) {
    const QRect g = isMaximized() ? normalGeometry() : geometry();
    foundation::SaveConfig({g.width(), g.height()});
  }
  if (foundation::CheckLogDir()) WriteSystemLog(service::kApplicationStops, llInfo);
  seams_.tray->Remove();
  if (foundation::CurrentSettings()->RunAsWinService) {
    StartWinService(*seams_.services, kServiceName);
  }
}

}  // namespace ostrel::manager
