// The main window's shell: start-up step, listening, focus rule, shutdown.
#include "manager/windows/form_menu.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <qpa/qplatformwindow.h>
#include <QAction>
#include <QFontDatabase>
#include <QLabel>
#include <QMenuBar>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <QWindow>
#include <algorithm>
#include <atomic>
#include <ctime>
#include <thread>

#include "concurrency/zo_thread_pool_manager.h"
#include "manager/app/manager_application.h"
#include "manager/app/program_body.h"
#include "manager/seams/win_service.h"
#include "manager/windows/form_about.h"
#include "manager/windows/form_alarming_settings.h"
#include "manager/windows/form_closing.h"
#include "manager/windows/form_settings.h"
#include "manager/windows/options_windows.h"
#include "platform/notify/notifier.h"
#include "service/alarm_fan_out.h"
#include "tests/manager/manager_support.h"
#include "tests/service/module_support.h"
#include "tests/service/peers.h"
#include "ui_form_menu.h"

namespace ostrel::test {
namespace {

using manager::BoxKind;
using manager::TFormMenu;

constexpr const char* kSupportPrefix =
    "ERROR : Please send this error message to support@varnek.com for trouble solving. : ";

class FormMenuTest : public ::testing::Test {
 protected:
  // `system` adds CR LF lines to the [System] section.
  std::unique_ptr<TFormMenu> Make(const IniValues& ini, bool tray = true, int init_ms = 30,
                                  const std::string& system = "") {
    WriteIni(folder_, ini);
    const auto path = folder_.path() / "conf" / "SysInit.ini";
    std::string text;
    {
      std::ifstream in(path, std::ios::binary);
      text.assign(std::istreambuf_iterator<char>(in), {});
    }
    text.insert(text.find("\r\n") + 2, system);
    std::ofstream(path, std::ios::binary) << text;
    manager::FormMenuOptions o = options_;
    o.InitIntervalMs = init_ms;
    o.BindAddress = "127.0.0.1";
    auto form = std::make_unique<TFormMenu>(seams_.Make(tray), o);
    form->OnInboxBatch = [this](manager::InboxBatch& b) { rows_ += b.Rows.size(); };
    return form;
  }
  static QString Status(TFormMenu& f) {
    return f.Form().StatusBarMenu->findChild<QLabel*>("StatusBarPanel0")->text();
  }
  int Count(const std::string& line) {
    auto log = folder_.SystemLog();
    return static_cast<int>(std::count(log.begin(), log.end(), line));
  }
  static bool StartEnabled(TFormMenu& f) { return f.Form().ToolButtonStart->isEnabled(); }
  static bool StopEnabled(TFormMenu& f) { return f.Form().ToolButtonStop->isEnabled(); }

  CollectorFolder folder_;
  SeamLog seams_;
  manager::FormMenuOptions options_;  // what Make starts from
  std::size_t rows_ = 0;
};

TEST_F(FormMenuTest, CreationStopsTheServiceAddsTheTrayIconAndWaitsWithMenusOff) {
  auto form = Make({}, true, 60000);
  EXPECT_EQ(seams_.services, (std::vector<std::string>{"stop Ostrel"}));
  EXPECT_EQ(seams_.tray, (std::vector<std::string>{"add Ostrel"}));
  EXPECT_FALSE(form->Form().ActionMainMenuBar->isEnabled());
  EXPECT_FALSE(StartEnabled(*form));
  EXPECT_FALSE(StopEnabled(*form));
  EXPECT_TRUE(form->TimerInit.isActive());
  EXPECT_EQ(form->windowTitle(), "Varnek Ostrel v4.0.0");
}

// The window's thread waits on the service control: under systemd a
// systemctl that hangs is cut off at the manager's own limit, far below the
// platform's default.
TEST_F(FormMenuTest, CreationStopsTheServiceWithinTheManagersTimeLimit) {
  static_assert(manager::kManagerServiceTimeLimitMs < 5000);
  static_assert(platform::kServiceControlTimeLimitMs > 5000);
  TempDir bin;
  const auto calls = bin.path() / "calls";
  std::ofstream(bin.path() / "systemctl") << "#!/bin/sh\n"
                                          << "echo \"$*\" >> '" << calls.string() << "'\n"
                                          << "sleep 5\n"
                                          << "echo finished >> '" << calls.string() << "'\n";
  std::filesystem::permissions(bin.path() / "systemctl", std::filesystem::perms(0755));
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  ::setenv("PATH", (bin.path().string() + ":" + path).c_str(), 1);
  ::setenv("OSTREL_SERVICE_BACKEND", "systemd", 1);
  WriteIni(folder_, {.init_start = false});
  manager::ManagerSeams seams = seams_.Make();
  seams.services = manager::MakeManagerServiceControl();
  manager::FormMenuOptions o;
  o.InitIntervalMs = 60000;
  o.BindAddress = "127.0.0.1";
  auto form = std::make_unique<TFormMenu>(std::move(seams), o);
  ::setenv("PATH", path.c_str(), 1);
  ::unsetenv("OSTREL_SERVICE_BACKEND");
  // Asked, then killed before its 5 s were up.
  std::ifstream in(calls);
  const std::string recorded((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(recorded, "--no-block stop Ostrel.service\n");
}

TEST_F(FormMenuTest, StartUpStepSwitchesListeningAsInitStartSays) {
  struct Case {
    IniValues ini;
    bool listening;
    const char* text;
    bool udp_bound, tcp_bound;
  };
  const Case cases[] = {
      {{.init_start = false}, false, "Ostrel stops.", false, false},
      {{.init_start = true}, true, "Ostrel starts.", true, true},
      // Nothing enabled: the buttons and texts still follow, nothing listens.
      {{.udp = false, .tcp = false, .init_start = true}, true, "Ostrel starts.", false, false},
  };
  for (const Case& c : cases) {
    auto form = Make(c.ini);
    ASSERT_TRUE(ServeUntil([&] { return !form->InitPending(); }));
    EXPECT_TRUE(form->Form().ActionMainMenuBar->isEnabled());
    EXPECT_EQ(form->Listening(), c.listening);
    EXPECT_EQ(StartEnabled(*form), !c.listening);
    EXPECT_EQ(StopEnabled(*form), c.listening);
    EXPECT_EQ(form->Form().ActionStart->isChecked(), c.listening);
    EXPECT_EQ(form->Form().ActionStop->isChecked(), !c.listening);
    EXPECT_EQ(Status(*form), c.text);
    EXPECT_EQ(Count(std::string("[INFO] ") + c.text), 1);
    EXPECT_EQ(form->Collector().IdSyslogServer.BoundPort() != 0, c.udp_bound);
    EXPECT_EQ(form->Collector().IdTCPSysLogServer.BoundPort() != 0, c.tcp_bound);
    EXPECT_EQ(form->Collector().PoolsCreated(), 1);
    EXPECT_TRUE(seams_.boxes.empty());
    form.reset();
    std::filesystem::remove_all(folder_.path() / "log");
    std::filesystem::create_directories(folder_.path() / "log");
  }
}

TEST_F(FormMenuTest, AStepThatFailsRepeatsEveryTickWithOneBoxAndOneLineEachAndOnePool) {
  auto form = Make({.udp_port = "514x"});
  // The failure names the setting it comes from.
  const std::string text =
      std::string(kSupportPrefix) + "SysLog UDP Port 514x : '514x' is not a valid integer value";
  ASSERT_TRUE(ServeUntil([&] { return seams_.boxes.size() >= 3; }));
  EXPECT_TRUE(form->InitPending());
  EXPECT_TRUE(form->TimerInit.isActive());
  EXPECT_FALSE(form->Listening());
  EXPECT_EQ(form->Collector().PoolsCreated(), 1);
  const auto boxes = seams_.boxes;
  for (const Box& b : boxes) EXPECT_EQ(b, (Box{BoxKind::kError, text}));
  EXPECT_EQ(Count("[ERROR] " + text), static_cast<int>(boxes.size()));
}

TEST_F(FormMenuTest, APortHeldByAnotherProgramIsTakenOnALaterTick) {
  // Something else holds the TCP port: the start fails whole, UDP included.
  const int tcp_port = FreePort(SOCK_STREAM);
  int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(tcp_port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(holder, 1), 0);

  auto form = Make({.tcp_port = std::to_string(tcp_port)});
  ASSERT_TRUE(ServeUntil([&] { return seams_.boxes.size() >= 2; }));
  // The UDP receiver a failed start opened is closed again.
  EXPECT_EQ(form->Collector().IdSyslogServer.BoundPort(), 0);
  EXPECT_FALSE(form->Listening());
  ::close(holder);
  ASSERT_TRUE(ServeUntil([&] { return !form->InitPending(); }));
  EXPECT_TRUE(form->Listening());
  EXPECT_EQ(form->Collector().IdTCPSysLogServer.BoundPort(), tcp_port);
  EXPECT_EQ(form->Collector().PoolsCreated(), 1);
}

TEST_F(FormMenuTest, RunAsServiceHidesTheWindowOnlyWhenThereIsATray) {
  for (bool tray : {true, false}) {
    auto form = Make({}, tray, 30, "RunAsService=1\r\n");
    form->show();
    ASSERT_TRUE(ServeUntil([&] { return !form->InitPending(); }));
    EXPECT_EQ(form->isVisible(), !tray) << "tray " << tray;
    form->TrayHideClick();
    EXPECT_EQ(form->isVisible(), !tray);
    form->TrayShowClick();
    EXPECT_TRUE(form->isVisible());
  }
}

// The program body: the splash holds the start-up step, the window shows
// after it, and with RunAsService the first tick hides it into the tray.
TEST_F(FormMenuTest, WithRunAsServiceTheWindowShowsAfterTheSplashAndHidesAtTheFirstTick) {
  auto form = Make({}, true, 20, "RunAsService=1\r\n");
  std::vector<std::string> seen;  // the window's visibility at each step
  manager::ShowSplashThenWindow(*form, 300);
  seen.push_back(std::string(form->isVisible() ? "shown" : "hidden") +
                 (form->InitPending() ? " before the step" : " after the step"));
  ASSERT_TRUE(ServeUntil([&] { return !form->InitPending(); }));
  seen.push_back(std::string(form->isVisible() ? "shown" : "hidden") + " after the step");
  EXPECT_EQ(seen, (std::vector<std::string>{"shown before the step", "hidden after the step"}));
  EXPECT_TRUE(seams_.tray_icon->Shown());
  EXPECT_TRUE(form->Listening());
}

// Qt's window-system back-ends give the window manager this text.
struct BackEndTitle : QPlatformWindow {
  using QPlatformWindow::formatWindowTitle;
};

// Exactly the captions the window system gets: Qt appends the application's
// display name to every title when one is set.
TEST_F(FormMenuTest, EveryWindowGivesTheWindowSystemExactlyItsCaption) {
  manager::NameApplication(*qApp);
  auto form = Make({.init_start = false});
  ASSERT_TRUE(ServeUntil([&] { return !form->InitPending(); }));
  form->ActionAboutExecute();
  struct Case {
    QWidget* window;
    const char* caption;
  };
  const Case cases[] = {
      {form.get(), "Varnek Ostrel v4.0.0"},
      {&manager::FormSettingsOf(*form), "Options"},
      {&manager::FormAlarmingSettingsOf(*form), "Alarming Options"},
      {form->FormAbout(), "About Ostrel"},
  };
  for (const Case& c : cases) {
    c.window->winId();  // makes the native window
    ASSERT_NE(c.window->windowHandle(), nullptr) << c.caption;
    // As the X11 back-end formats what it hands to the window manager.
    EXPECT_EQ(BackEndTitle::formatWindowTitle(c.window->windowHandle()->title(),
                                              QString::fromUtf8(" \xe2\x80\x94 "))
                  .toStdString(),
              c.caption);
  }
}

TEST_F(FormMenuTest, TrayShowBringsBackAMinimizedOrHiddenWindow) {
  auto form = Make({.init_start = false});
  ASSERT_TRUE(ServeUntil([&] { return !form->InitPending(); }));
  form->show();
  form->showMinimized();
  ASSERT_TRUE(form->isMinimized());
  form->TrayShowClick();
  EXPECT_FALSE(form->isMinimized());
  EXPECT_TRUE(form->isVisible());
  form->showMinimized();
  seams_.tray_icon->OnActivated(manager::TrayActivation::kDoubleClick, QPoint());
  EXPECT_FALSE(form->isMinimized());
}

// Hidden in the tray when the tray host goes away: the window comes back,
// since nothing else could bring it.
TEST_F(FormMenuTest, TheWindowShowsItselfWhenTheTrayGoesAway) {
  auto form = Make({.init_start = false}, true, 20, "RunAsService=1\r\n");
  form->show();
  ASSERT_TRUE(ServeUntil([&] { return !form->InitPending(); }));
  ASSERT_FALSE(form->isVisible());
  seams_.tray_icon->SetAvailable(false);
  EXPECT_TRUE(form->isVisible());
  // A tray coming back leaves a shown window alone.
  seams_.tray_icon->SetAvailable(true);
  EXPECT_TRUE(form->isVisible());
}

TEST_F(FormMenuTest, StartWhileListeningDoesNothing) {
  auto form = Make({.init_start = true});
  ASSERT_TRUE(ServeUntil([&] { return !form->InitPending(); }));
  const int port = form->Collector().IdSyslogServer.BoundPort();
  ASSERT_NE(port, 0);
  form->Form().ActionStart->trigger();
  form->ActionStartExecute();
  EXPECT_EQ(Count("[INFO] Ostrel starts."), 1);
  EXPECT_TRUE(form->Listening());
  EXPECT_EQ(form->Collector().IdSyslogServer.BoundPort(), port);
  EXPECT_TRUE(form->Form().ActionStart->isChecked());
  EXPECT_TRUE(seams_.boxes.empty());
}

TEST_F(FormMenuTest, StartBeforeThePoolExistsIsRefused) {
  auto form = Make({}, true, 60000);
  form->ActionStartExecute();
  EXPECT_FALSE(form->Listening());
  EXPECT_EQ(form->Collector().IdSyslogServer.BoundPort(), 0);
  EXPECT_EQ(seams_.boxes,
            (std::vector<Box>{{BoxKind::kError, "ERR00402 : Creating thread error."}}));
}

// The actions are checkable, so Qt ticks them before their handler runs: a
// start that is refused or fails leaves neither tick behind.
TEST_F(FormMenuTest, ARefusedOrFailedStartFromTheMenuLeavesNoTick) {
  const int tcp_port = FreePort(SOCK_STREAM);
  struct Case {
    const char* name;
    int init_ms;           // 60000: the start-up step has not run, no pool
    bool hold_tcp_port;    // another program holds the TCP port
    const char* box_text;  // the box the start brings
  };
  const Case cases[] = {
      {"before the pool exists", 60000, false, "ERR00402 : Creating thread error."},
      {"port taken", 30, true, nullptr},
  };
  for (const Case& c : cases) {
    int holder = -1;
    if (c.hold_tcp_port) {
      holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<uint16_t>(tcp_port));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << c.name;
      ASSERT_EQ(::listen(holder, 1), 0);
    }
    auto form = Make({.init_start = false, .tcp_port = std::to_string(tcp_port)}, true, c.init_ms);
    if (c.init_ms < 1000) {
      ASSERT_TRUE(ServeUntil([&] { return !form->InitPending(); }));
    }
    seams_.boxes.clear();
    form->Form().ActionStart->trigger();
    EXPECT_FALSE(form->Listening()) << c.name;
    EXPECT_FALSE(form->Form().ActionStart->isChecked()) << c.name;
    EXPECT_TRUE(form->Form().ActionStop->isChecked()) << c.name;
    ASSERT_EQ(seams_.boxes.size(), 1u) << c.name;
    EXPECT_EQ(seams_.boxes[0].kind, BoxKind::kError);
    if (c.box_text) {
      EXPECT_EQ(seams_.boxes[0].text, c.box_text);
    } else {
      EXPECT_EQ(seams_.boxes[0].text.rfind(std::string(kSupportPrefix) + "SysLog TCP Port " +
                                               std::to_string(tcp_port) + " : Socket Error # ",
                                           0),
                0u)
          << seams_.boxes[0].text;
    }
    // Stop while stopped: Qt unticks it, the handler ticks it again.
    form->Form().ActionStop->trigger();
    EXPECT_TRUE(form->Form().ActionStop->isChecked()) << c.name;
    EXPECT_FALSE(form->Form().ActionStart->isChecked()) << c.name;
    form.reset();
    if (holder >= 0) ::close(holder);
  }
}

TEST_F(FormMenuTest, ButtonsFollowTheListeningStateWhenAChildWindowCloses) {
  auto form = Make({.init_start = true});
  ASSERT_TRUE(ServeUntil([&] { return !form->InitPending(); }));
  form->ActionAboutExecute();
  ASSERT_NE(form->FormAbout(), nullptr);
  EXPECT_FALSE(form->Form().ActionMainMenuBar->isEnabled());
  EXPECT_FALSE(StartEnabled(*form));
  EXPECT_FALSE(StopEnabled(*form));
  // Listening changes while the about window is up (a shortcut still works).
  form->ActionStopExecute();
  form->FormAbout()->accept();
  EXPECT_TRUE(form->Form().ActionMainMenuBar->isEnabled());
  EXPECT_TRUE(StartEnabled(*form));
  EXPECT_FALSE(StopEnabled(*form));
  EXPECT_FALSE(form->Form().ActionStart->isChecked());
  EXPECT_TRUE(form->Form().ActionStop->isChecked());
}

TEST_F(FormMenuTest, AConnectionThatOutlivesTheStopGivesThePlainBox) {
  auto form = Make({.init_start = true});
  ASSERT_TRUE(ServeUntil([&] { return !form->InitPending(); }));
  auto& tcp = form->Collector().IdTCPSysLogServer;
  ASSERT_TRUE(form->Listening());
  // Restart the receiver with a handler that ignores the stop for a while.
  form->ActionStopExecute();
  seams_.boxes.clear();
  std::atomic<bool> inside{false};
  tcp.TerminateWaitTime = 100;
  tcp.OnExecute = [&](platform::TcpConnection&) {
    inside = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
  };
  form->ActionStartExecute();
  Client client(tcp.BoundPort());
  ASSERT_TRUE(client.ok());
  ASSERT_TRUE(WaitUntil([&] { return inside.load(); }));
  form->ActionStopExecute();
  EXPECT_FALSE(form->Listening());
  EXPECT_EQ(seams_.boxes, (std::vector<Box>{{BoxKind::kPlain,
                                             "TCP SysLog connection is closed, while receiving "
                                             "SysLog."}}));
  EXPECT_EQ(Status(*form), "Ostrel stops.");
}

// Idle senders holding every TCP slot: the manager makes room as the service
// does and logs the pressure once per interval with its counts.
TEST_F(FormMenuTest, EveryTcpSlotHeldLogsThePressureLine) {
  auto form = Make({.init_start = true});
  ASSERT_TRUE(ServeUntil([&] { return !form->InitPending(); }));
  auto& tcp = form->Collector().IdTCPSysLogServer;
  form->ActionStopExecute();
  tcp.MaxConnections = 2;
  tcp.IdleAfter = 100;
  tcp.PressureInterval = 300;
  form->ActionStartExecute();
  std::vector<std::unique_ptr<Client>> idle;
  for (int i = 0; i < 5; ++i) {
    idle.push_back(std::make_unique<Client>(tcp.BoundPort()));
    ASSERT_TRUE(idle.back()->ok());
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
  EXPECT_TRUE(ServeUntil(
      [&] {
        const std::vector<std::string> log = folder_.SystemLog();
        return std::any_of(log.begin(), log.end(), [](const std::string& l) {
          return l.find("TCP SysLog connection slots full; in the last ") != std::string::npos &&
                 l.find(" of 2 in use.") != std::string::npos;
        });
      },
      std::chrono::seconds(10)));
  EXPECT_GT(tcp.EvictedCount(), 0u);
}

// A connection still being read when the window closes: the close handler
// waits for it while the event loop keeps serving, and no longer than the
// stop wait.
TEST_F(FormMenuTest, TheCloseWaitsForAConnectionWhileServingAndWithinTheStopWait) {
  struct Case {
    const char* name;
    std::uint32_t stop_wait_ms;
    int handler_ms;
    bool waited;  // the close returns after the handler ended
  };
  const Case cases[] = {
      {"within the stop wait", 10000, 1200, true},
      {"beyond the stop wait", 300, 4000, false},
  };
  for (const Case& c : cases) {
    std::atomic<bool> inside{false}, ended{false};
    options_.StopWaitMs = c.stop_wait_ms;
    auto form = Make({.init_start = true});
    ASSERT_TRUE(ServeUntil([&] { return !form->InitPending(); }));
    auto& tcp = form->Collector().IdTCPSysLogServer;
    form->ActionStopExecute();
    tcp.TerminateWaitTime = 100;
    tcp.OnExecute = [&, ms = c.handler_ms](platform::TcpConnection&) {
      inside = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      ended = true;
    };
    form->ActionStartExecute();
    Client client(tcp.BoundPort());
    ASSERT_TRUE(client.ok());
    ASSERT_TRUE(WaitUntil([&] { return inside.load(); }));
    // Fires only if the wait serves the loop; records whether the
    // connection was still running then.
    bool served_while_reading = false;
    QTimer::singleShot(0, form.get(), [&] { served_while_reading = !ended.load(); });
    form->close();
    EXPECT_TRUE(form->IsShutDown()) << c.name;
    EXPECT_TRUE(served_while_reading) << c.name;
    EXPECT_EQ(ended.load(), c.waited) << c.name;
    EXPECT_EQ(tcp.ConnectionCount() == 0, c.waited) << c.name;
    EXPECT_EQ(Count("[INFO] Application stops."), 1) << c.name;
    form.reset();  // joins what is left
    EXPECT_TRUE(ended.load()) << c.name;
    std::filesystem::remove_all(folder_.path() / "log");
    std::filesystem::create_directories(folder_.path() / "log");
  }
}

// A work item that runs for a while, whatever the cancel says.
class SlowItem final : public concurrency::TZoTPWorkItem {
 public:
  SlowItem(std::atomic<int>* ran, int ms) : ran_(ran), ms_(ms) {}
  void Execute() override {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms_));
    ran_->fetch_add(1);
  }

 private:
  std::atomic<int>* ran_;
  int ms_;
};

TEST_F(FormMenuTest, ClosingWhileAnAlarmRunsShowsTheClosingWindowUntilItEnds) {
  auto form = Make({.init_start = true}, true, 30, "RunAsWinService=1\r\n");
  ASSERT_TRUE(ServeUntil([&] { return !form->InitPending(); }));
  std::atomic<int> ran{0};
  int reported = 0;
  form->OnAlarmDone = [&](concurrency::TZoTPWorkItem&) { ++reported; };
  // The start-up's version check first, so the count below is this item's.
  ASSERT_TRUE(ServeUntil([&] { return form->Collector().Pool()->OutstandingCount() == 0; }));
  form->Collector().Pool()->Schedule(std::make_unique<SlowItem>(&ran, 2300));
  ASSERT_TRUE(ServeUntil([&] { return form->Collector().Pool()->ExecutingCount() > 0; }));
  std::vector<int> frames;
  form->OnCloseWaitTurn = [&] {
    const int f = form->FormClosing()->ShownFrame();
    if (frames.empty() || frames.back() != f) frames.push_back(f);
  };
  seams_.services.clear();
  seams_.tray.clear();
  form->close();  // the close box
  EXPECT_TRUE(form->IsShutDown());
  EXPECT_EQ(ran.load(), 1);
  EXPECT_EQ(reported, 1);
  ASSERT_NE(form->FormClosing(), nullptr);
  EXPECT_FALSE(form->FormClosing()->isVisible());
  // Frames 1, 2, 3, 4 ... in turn, every half second.
  ASSERT_GE(frames.size(), 4u);
  for (std::size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i], static_cast<int>(i % 8) + 1);
  // Then the settings, the log line, the tray icon and the service.
  EXPECT_EQ(Count("[INFO] Application stops."), 1);
  EXPECT_EQ(seams_.tray, (std::vector<std::string>{"remove"}));
  EXPECT_EQ(seams_.services, (std::vector<std::string>{"start Ostrel"}));
  EXPECT_EQ(form->Collector().Pool(), nullptr);
  const auto ini = folder_.path() / "conf" / "SysInit.ini";
  std::ifstream in(ini);
  std::string all((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(all.find("WindowWidth=" + std::to_string(form->width())), std::string::npos);
}

// An item the cancel cannot reach, shared with the test so its thread may
// outlive every scope of the test.
struct StuckState {
  std::atomic<bool> started{false};
  std::atomic<bool> ended{false};
  std::atomic<bool> freed{false};
};
class StuckItem final : public concurrency::TZoTPWorkItem {
 public:
  StuckItem(std::shared_ptr<StuckState> state, int ms) : state_(std::move(state)), ms_(ms) {}
  ~StuckItem() override { state_->freed = true; }
  void Execute() override {
    state_->started = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(ms_));
    state_->ended = true;
  }

 private:
  std::shared_ptr<StuckState> state_;
  int ms_;
};

TEST_F(FormMenuTest, AnAlarmThatOutlivesTheStopWaitIsLeftToItsThreadAndTheEndGoesOn) {
  options_.StopWaitMs = 1000;
  options_.CloseWaitPollMs = 10;
  auto form = Make({.init_start = true}, true, 30, "RunAsWinService=1\r\n");
  ASSERT_TRUE(ServeUntil([&] { return !form->InitPending(); }));
  auto state = std::make_shared<StuckState>();
  form->Collector().Pool()->Schedule(std::make_unique<StuckItem>(state, 8000));
  // This item itself, not the start-up's version check that may still run.
  ASSERT_TRUE(ServeUntil([&] { return state->started.load(); }));
  seams_.services.clear();
  seams_.tray.clear();
  form->close();  // the close box: its wait, then the pool's

  // The end went on without the item: the warning, the pool gone, and
  // every later step done.
  EXPECT_TRUE(form->IsShutDown());
  EXPECT_FALSE(state->ended.load());
  EXPECT_EQ(Count("[WARMING] " + service::StillRunningText(1, 1000)), 1)
      << ::testing::PrintToString(folder_.SystemLog());
  EXPECT_EQ(form->Collector().Pool(), nullptr);
  EXPECT_EQ(Count("[INFO] Application stops."), 1);
  EXPECT_EQ(seams_.tray, (std::vector<std::string>{"remove"}));
  EXPECT_EQ(seams_.services, (std::vector<std::string>{"start Ostrel"}));
  EXPECT_FALSE(form->isVisible());
  const auto log = folder_.SystemLog();
  EXPECT_EQ(log.back(), "[INFO] Application stops.");

  // The window and its collector go while the item still runs; the item's
  // own thread frees it when it returns.
  form.reset();
  EXPECT_FALSE(state->ended.load());
  EXPECT_FALSE(state->freed.load());
  ASSERT_TRUE(WaitUntil([&] { return state->freed.load(); }));
  EXPECT_TRUE(state->ended.load());
}

TEST_F(FormMenuTest, TheCloseActionTakesTheSameRoadOnce) {
  auto form = Make({.init_start = true});
  ASSERT_TRUE(ServeUntil([&] { return !form->InitPending(); }));
  form->ActionCloseExecute();
  form->ActionCloseExecute();
  form.reset();
  EXPECT_EQ(Count("[INFO] Application stops."), 1);
  EXPECT_EQ(Count("[INFO] Ostrel stops."), 1);
  EXPECT_TRUE(seams_.services == std::vector<std::string>{"stop Ostrel"});  // no RunAsWinService
}

TEST_F(FormMenuTest, StoppingDuringAFloodFromLoggerNeitherHangsNorLosesABackupLine) {
  auto form = Make({.init_start = true});
  ASSERT_TRUE(ServeUntil([&] { return !form->InitPending(); }));
  const int port = form->Collector().IdTCPSysLogServer.BoundPort();
  std::string lines;
  for (int i = 0; i < 20000; ++i) lines += "flood line " + std::to_string(i) + "\n";
  // logger ends when the stop closes its connection; its input pipe may then break.
  ::signal(SIGPIPE, SIG_IGN);
  // Joined also when an assertion below ends the test, while the form still listens.
  std::jthread sender([&] { Logger(true, port, "flood", lines); });
  ASSERT_TRUE(ServeUntil([&] { return rows_ > 500; }));
  form->ActionStopExecute();  // on the main thread, while rows still arrive
  sender.join();
  EXPECT_FALSE(form->Listening());
  form->Inbox().DrainNow();
  // Each received message made one backup line and one row.
  EXPECT_EQ(folder_.BackupLines().size(), rows_);
  EXPECT_GT(form->Inbox().Batches(), 0u);
  EXPECT_LT(form->Inbox().Batches(), rows_);  // handed over in batches
}

// "Segoe UI" stays as it is; any other font becomes Segoe UI one point up,
// or Tahoma at its own size where Segoe UI cannot be had.
TEST(SetFormFont, SegoeUiOnePointUpOrTahomaAtTheFormerSize) {
  const bool segoe = QFontDatabase::hasFamily(QStringLiteral("Segoe UI"));
  struct Case {
    const char* family;
    int points;
    const char* want_family;  // null: Segoe UI or Tahoma as the machine allows
    int want_points;          // when it becomes Segoe UI; Tahoma keeps `points`
  };
  const Case cases[] = {
      {"Segoe UI", 9, "Segoe UI", 9},
      {"segoe ui", 12, "segoe ui", 12},
      {"MS Sans Serif", 8, nullptr, 9},
      {"DejaVu Sans", 11, nullptr, 12},
  };
  for (const Case& c : cases) {
    QWidget window;
    window.setFont(QFont(QString::fromLatin1(c.family), c.points));
    TFormMenu::SetFormFont(window);
    const char* family = c.want_family ? c.want_family : segoe ? "Segoe UI" : "Tahoma";
    const int points = c.want_family || segoe ? c.want_points : c.points;
    EXPECT_EQ(window.font().family().toStdString(), family) << c.family;
    EXPECT_EQ(window.font().pointSize(), points) << c.family;
  }
}

// The hourly house-keeping, here every few milliseconds: the files of the
// kept days' age go, today's and older ones stay.
TEST_F(FormMenuTest, TheHouseKeepingTimerDeletesTheFilesOfTheirAge) {
  const auto day = [](int days_ago) {
    std::time_t t = std::time(nullptr) - days_ago * 86400;
    char b[16];
    std::strftime(b, sizeof b, "%Y-%m-%d", std::localtime(&t));
    return std::string(b);
  };
  const auto log = folder_.path() / "log";
  const auto file = [&](const char* prefix, int days_ago) {
    return log / (prefix + day(days_ago) + ".log");
  };
  for (const char* prefix : {"system_", "syslog_"}) {
    for (int age : {0, 7, 8}) std::ofstream(file(prefix, age)) << "x\r\n";
  }
  options_.HouseKeepIntervalMs = 20;
  auto form = Make({.init_start = false}, true, 60000);
  EXPECT_TRUE(form->TimerHouseKeep.isActive());
  ASSERT_TRUE(ServeUntil([&] {
    return !std::filesystem::exists(file("system_", 7)) &&
           !std::filesystem::exists(file("syslog_", 7));
  }));
  for (const char* prefix : {"system_", "syslog_"}) {
    EXPECT_TRUE(std::filesystem::exists(file(prefix, 0))) << prefix;
    EXPECT_TRUE(std::filesystem::exists(file(prefix, 8))) << prefix;
  }
}

TEST_F(FormMenuTest, TheFoundationsBoxesReachTheMainThreadFromAnyThread) {
  auto form = Make({}, true, 60000);
  std::thread other([] {
    platform::Notify(platform::NoticeKind::kWarning, "ERR00203 : System init file not found.");
  });
  other.join();
  EXPECT_TRUE(seams_.boxes.empty());  // not on the thread that asked
  ASSERT_TRUE(ServeUntil([&] { return !seams_.boxes.empty(); }));
  EXPECT_EQ(seams_.boxes,
            (std::vector<Box>{{BoxKind::kWarning, "ERR00203 : System init file not found."}}));
}

}  // namespace
}  // namespace ostrel::test
