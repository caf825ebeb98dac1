// The main window's commands: the action table, the menus and tool bar,
// shortcuts while the menu bar is off, the view toggles and sizes, the tray
// menu (items, effects, drawing) and the Close action's way out.
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTextBrowser>
#include <QToolButton>
#include <QWindow>
#include <QtTest/QTest>
#include <fstream>

#include "concurrency/zo_thread_pool_manager.h"
#include "foundation/settings.h"
#include "manager/lists/message_lists.h"
#include "manager/seams/help_viewer.h"
#include "manager/seams/url_opener.h"
#include "manager/windows/form_about.h"
#include "manager/windows/form_alarming_settings.h"
#include "manager/windows/form_closing.h"
#include "manager/windows/form_settings.h"
#include "manager/windows/options_windows.h"
#include "manager/windows/tray_menu.h"
#include "tests/manager/window_fixture.h"

namespace ostrel::manager {
namespace {

using test::ServeFor;
using test::ServeUntil;
using test::WindowSetup;
using test::WindowUnderTest;

std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class MenusTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { setenv("OSTREL_MAKER_HOST", test::kClosedMakerHost, 1); }
  // Never back to the build's host: later windows of this program stay on loopback.
  static void TearDownTestSuite() { setenv("OSTREL_MAKER_HOST", test::kClosedMakerHost, 1); }
};

QAction* Action(WindowUnderTest& w, const char* name) {
  return w.form().findChild<QAction*>(QString::fromLatin1(name));
}

// ---- The action table ----

struct ActionRow {
  const char* name;
  const char* text;
  const char* shortcut;
  const char* hint;
  const char* menu;  // the menu that holds it
};

const ActionRow kActions[] = {
    {"ActionStart", "&Start", "Ctrl+Alt+S", "Start receiving SysLog messages...", "MenuSysLog"},
    {"ActionStop", "S&top", "Ctrl+Alt+T", "Stop receiving SysLog messages...", "MenuSysLog"},
    {"ActionClose", "&Close", "Ctrl+Alt+Q", "Close the application...", "MenuSysLog"},
    {"ActionClearAllMessages", "&Clear All Messages (SysLog && Alarms)", "Ctrl+Alt+C",
     "Clear all the SysLog and alarm messages...", "MenuEdit"},
    {"ActionClearSysLog", "C&lear SysLog Messages", "", "Clear SysLog messages...", "MenuEdit"},
    {"ActionClearAlarmMessages", "Cl&ear Alarm Messages", "", "Clear alarm messages...",
     "MenuEdit"},
    {"ActionFunctionBar", "&Function Bar", "F7", "Show or hide the function bar...", "MenuView"},
    {"ActionAlarmMessages", "&Alarm Messages", "F8", "Show or hide the alarm messages...",
     "MenuView"},
    {"Action800X600", "&800X600", "", "Change the window into 800 X 600 in width and height...",
     "MenuResolution"},
    {"Action1024X768", "&1024X768", "", "Change the window into 1024 X 768 in width and height...",
     "MenuResolution"},
    {"ActionAlarmOptions", "&Alarm Options", "", "Setup the alarm methods...", "MenuAlarms"},
    {"ActionGeneralOptions", "&General", "", "Setup the general options...", "MenuOptions"},
    {"ActionOstrelHelp", "&Ostrel Help", "F12", "Show the help menu...", "MenuHelp"},
    {"ActionVarnekHomePage", "&Varnek Home Page", "F11", "Open Varnek home page...", "MenuHelp"},
    {"ActionQAPage", "&FAQ Page", "F10", "Open the Q&&A web page...", "MenuHelp"},
    {"ActionVersionUpgrade", "Download new version", "", "", "MenuHelp"},
    {"ActionAbout", "&About...", "F9", "About...", "MenuHelp"},
};

TEST_F(MenusTest, EveryActionHasItsCaptionShortcutHintAndMenu) {
  WindowUnderTest w(test::NotListening());
  ASSERT_TRUE(w.started);
  for (const ActionRow& r : kActions) {
    QAction* a = Action(w, r.name);
    ASSERT_NE(a, nullptr) << r.name;
    EXPECT_EQ(a->text().toStdString(), r.text) << r.name;
    EXPECT_EQ(a->shortcut().toString().toStdString(), r.shortcut) << r.name;
    EXPECT_EQ(a->statusTip().toStdString(), r.hint) << r.name;
    auto* menu = w.form().findChild<QMenu*>(QString::fromLatin1(r.menu));
    ASSERT_NE(menu, nullptr) << r.menu;
    EXPECT_TRUE(menu->actions().contains(a)) << r.name << " in " << r.menu;
    // Enabled for good (a hidden action only counts as disabled while hidden).
    EXPECT_EQ(a->isEnabled(), a->isVisible()) << r.name;
    // Shortcuts belong to the window itself too.
    EXPECT_EQ(w.form().actions().contains(a), *r.shortcut != '\0') << r.name;
  }
  EXPECT_FALSE(Action(w, "ActionVersionUpgrade")->isVisible());
  // The six menus in order, the sizes in the View menu's "Resolution".
  QStringList titles;
  for (QAction* m : w.ui().ActionMainMenuBar->actions()) titles << m->text();
  EXPECT_EQ(titles, QStringList({"&SysLog", "&Edit", "&View", "&Alarms", "&Options", "&Help"}));
  // "Resolution" is an action of its own that opens the sizes' sub-menu.
  EXPECT_TRUE(w.ui().MenuView->actions().contains(w.ui().ActionResolution));
  EXPECT_EQ(w.ui().ActionResolution->menu<QMenu*>(), w.ui().MenuResolution);
  EXPECT_EQ(w.ui().ActionResolution->text(), "&Resolution");
  EXPECT_EQ(w.ui().MenuResolution->title(), "&Resolution");
  // The Clear button's drop-down.
  const QList<QAction*> clear = w.form().TntPopupMenuClear().actions();
  EXPECT_EQ(clear, QList<QAction*>({w.ui().ActionClearAllMessages, w.ui().ActionClearSysLog,
                                    w.ui().ActionClearAlarmMessages}));
  EXPECT_EQ(w.ui().ToolButtonClear->menu(), &w.form().TntPopupMenuClear());
}

TEST_F(MenusTest, HelpAndTheMakersPagesGoThroughTheirSeams) {
  WindowUnderTest w(test::NotListening());
  ASSERT_TRUE(w.started);
  const std::string help = (w.folder.path() / "help" / "index.html").string();
  foundation::UpdateSettings([&](foundation::Settings& s) { s.HelpFile = help; });
  Action(w, "ActionOstrelHelp")->trigger();
  Action(w, "ActionVarnekHomePage")->trigger();
  Action(w, "ActionQAPage")->trigger();
  EXPECT_EQ(w.log.help, std::vector<std::string>{help + "#"});
  EXPECT_EQ(w.log.urls, (std::vector<std::string>{"127.0.0.1:9", "127.0.0.1:9/faq/index.php"}));
  // The tool buttons that stand for the options actions trigger them.
  int alarm = 0, general = 0;
  QObject::connect(w.ui().ActionAlarmOptions, &QAction::triggered, [&] { ++alarm; });
  QObject::connect(w.ui().ActionGeneralOptions, &QAction::triggered, [&] { ++general; });
  // Each opens its window, which turns the buttons off until it closes.
  w.ui().ToolButtonAlarm->click();
  EXPECT_FALSE(w.ui().ToolButtonGeneral->isEnabled());
  w.form().ChildWindowClosed();
  w.ui().ToolButtonGeneral->click();
  w.form().ChildWindowClosed();
  w.ui().ToolButtonGeneral->click();
  EXPECT_EQ(alarm, 1);
  EXPECT_EQ(general, 2);
}

// The window that has the focus itself; QTest's wait takes any window of
// the owner's family for active, so it waits for nothing here.
bool Active(QWidget* window) {
  return ServeUntil([window] { return QApplication::activeWindow() == window; });
}

// Two help pages in the window's folder, the real help viewer in its seam,
// and the window shown; returns the viewer.
QtHelpViewer& ShowWithHelpPages(WindowUnderTest& w) {
  const std::filesystem::path pages = w.folder.path() / "help";
  std::filesystem::create_directories(pages);
  for (const char* page : {"index.html", "smsbyhttpalarm.htm"}) {
    std::ofstream(pages / page) << "<html><body><h1>" << page << "</h1></body></html>";
  }
  foundation::UpdateSettings(
      [&](foundation::Settings& s) { s.HelpFile = (pages / "index.html").string(); });
  auto viewer = std::make_unique<QtHelpViewer>();
  QtHelpViewer& help = *viewer;
  w.form().Seams().help = std::move(viewer);
  w.form().show();
  return help;
}

// The help window belongs to the window it is asked from: it comes up
// active above that window (transient for it, and staying on top as the
// options and about windows do) with the page asked for; asked from itself
// it keeps its owner, and an open one stays where it is. From the tray,
// with no window of the program up, it stands on its own.
TEST_F(MenusTest, HelpComesUpAboveTheWindowItIsAskedFrom) {
  WindowUnderTest w(test::NotListening());
  ASSERT_TRUE(w.started);
  QtHelpViewer& help = ShowWithHelpPages(w);

  auto f12 = [](QWidget& window) { QTest::keyClick(&window, Qt::Key_F12); };
  auto help_button = [](QWidget& window) {
    window.findChild<QTabWidget*>(QStringLiteral("TntPageControl"))->setCurrentIndex(2);
    window.findChild<QPushButton*>(QStringLiteral("ButtonHelp"))->click();
  };
  struct Case {
    const char* name;
    std::function<QWidget*()> caller;  // brings the window up and gives it
    std::function<void(QWidget&)> ask;
    const char* page;
  };
  const Case cases[] = {
      {"F12 in Options",
       [&]() -> QWidget* {
         w.ui().ActionGeneralOptions->trigger();
         return &FormSettingsOf(w.form());
       },
       f12, "index.html"},
      {"Help in Alarm Options",
       [&]() -> QWidget* {
         w.ui().ActionAlarmOptions->trigger();
         return &FormAlarmingSettingsOf(w.form());
       },
       help_button, "smsbyhttpalarm.htm"},
      {"F12 in Alarm Options", [&]() -> QWidget* { return &FormAlarmingSettingsOf(w.form()); }, f12,
       "index.html"},
      {"F12 in the main window", [&]() -> QWidget* { return &w.form(); }, f12, "index.html"},
      {"F12 in About",
       [&]() -> QWidget* {
         w.ui().ActionAbout->trigger();
         return w.form().FormAbout();
       },
       f12, "index.html"},
      {"F12 in the help window", [&]() -> QWidget* { return help.Window(); }, f12, "index.html"},
  };
  QWidget* owner = nullptr;
  for (const Case& c : cases) {
    QWidget* caller = c.caller();
    ASSERT_NE(caller, nullptr) << c.name;
    caller->activateWindow();
    ASSERT_TRUE(Active(caller)) << c.name;
    const bool open = help.Window() != nullptr && help.Window()->isVisible();
    const QPoint at = open ? help.Window()->pos() : QPoint();
    if (caller != help.Window()) owner = caller;
    c.ask(*caller);
    QTextBrowser* window = help.Window();
    ASSERT_NE(window, nullptr) << c.name;
    EXPECT_TRUE(Active(window)) << c.name;
    ASSERT_NE(window->windowHandle(), nullptr) << c.name;
    EXPECT_EQ(window->windowHandle()->transientParent(), owner->windowHandle()) << c.name;
    EXPECT_EQ(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint),
              owner->windowFlags().testFlag(Qt::WindowStaysOnTopHint))
        << c.name;
    EXPECT_EQ(window->source().fileName().toStdString(), c.page) << c.name;
    EXPECT_TRUE(caller->isVisible()) << c.name;
    if (open) {
      EXPECT_EQ(window->pos(), at) << c.name << ": an open help window stays put";
    }
  }

  // X11 hangs only a window of a dialog-like type on its owner.
  EXPECT_EQ(help.Window()->windowHandle()->type(), Qt::Dialog);

  // The tray's item with every window of the program closed or hidden.
  QMenu& tray = w.form().TntPopupMenuWin();
  tray.findChild<QAction*>(QStringLiteral("TrayHide"))->trigger();
  for (QWidget* window : std::initializer_list<QWidget*>{help.Window(), w.form().FormAbout(),
                                                         &FormSettingsOf(w.form()),
                                                         &FormAlarmingSettingsOf(w.form())}) {
    window->close();
  }
  ASSERT_TRUE(ServeUntil([] { return QApplication::activeWindow() == nullptr; }));
  tray.findChild<QAction*>(QStringLiteral("TrayHelp"))->trigger();
  QTextBrowser* window = help.Window();
  EXPECT_TRUE(Active(window)) << "from the tray";
  EXPECT_EQ(window->windowHandle()->transientParent(), nullptr) << "from the tray";
  EXPECT_FALSE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint)) << "from the tray";
  EXPECT_EQ(window->source().fileName().toStdString(), "index.html");
  window->close();
}

// Help shown from an options window (which stays on top) that the user
// then closes with Esc stays open as a window of the program: no owner left
// behind, not above other applications.
TEST_F(MenusTest, HelpOfAnOptionsWindowThatClosesStaysOpenOnItsOwn) {
  WindowUnderTest w(test::NotListening());
  ASSERT_TRUE(w.started);
  QtHelpViewer& help = ShowWithHelpPages(w);

  struct Case {
    const char* name;
    QAction* open;
    std::function<QWidget&()> window;
    std::function<void(QWidget&)> ask;
    const char* page;
  };
  const Case cases[] = {
      {"F12 in Options", w.ui().ActionGeneralOptions,
       [&]() -> QWidget& { return FormSettingsOf(w.form()); },
       [](QWidget& window) { QTest::keyClick(&window, Qt::Key_F12); }, "index.html"},
      {"Help in Alarm Options", w.ui().ActionAlarmOptions,
       [&]() -> QWidget& { return FormAlarmingSettingsOf(w.form()); },
       [](QWidget& window) {
         window.findChild<QTabWidget*>(QStringLiteral("TntPageControl"))->setCurrentIndex(2);
         window.findChild<QPushButton*>(QStringLiteral("ButtonHelp"))->click();
       },
       "smsbyhttpalarm.htm"},
  };
  for (const Case& c : cases) {
    c.open->trigger();
    QWidget& window = c.window();
    window.activateWindow();
    ASSERT_TRUE(Active(&window)) << c.name;
    c.ask(window);
    QTextBrowser* browser = help.Window();
    ASSERT_NE(browser, nullptr) << c.name;
    ASSERT_TRUE(browser->isVisible()) << c.name;
    ASSERT_NE(browser->windowHandle(), nullptr) << c.name;
    EXPECT_EQ(browser->windowHandle()->transientParent(), window.windowHandle()) << c.name;
    EXPECT_TRUE(browser->windowFlags().testFlag(Qt::WindowStaysOnTopHint)) << c.name;
    const QPoint at = browser->pos();

    window.activateWindow();
    ASSERT_TRUE(Active(&window)) << c.name;
    QTest::keyClick(&window, Qt::Key_Escape);
    ASSERT_TRUE(ServeUntil([&] { return !window.isVisible(); })) << c.name;
    EXPECT_TRUE(ServeUntil([&] {
      return !browser->windowFlags().testFlag(Qt::WindowStaysOnTopHint) && browser->isVisible();
    })) << c.name;
    ASSERT_NE(browser->windowHandle(), nullptr) << c.name;
    EXPECT_EQ(browser->windowHandle()->transientParent(), nullptr) << c.name;
    EXPECT_EQ(browser->pos(), at) << c.name;
    EXPECT_EQ(browser->source().fileName().toStdString(), c.page) << c.name;
    browser->close();
  }
}

// Counts the events of one type `object` receives while it lives.
struct EventCount final : QObject {
  EventCount(QObject& object, QEvent::Type type) : type(type) { object.installEventFilter(this); }
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == type) ++count;
    return false;
  }
  QEvent::Type type;
  int count = 0;
};

// The user asks for help in an options window, goes back to it and closes
// it: the help stays as it is, the same window (no native window made anew,
// which the window system would take for a new one and hand the focus) with
// its place and page, and the focus goes back to the main window, where it
// was before the options window opened, not to the help.
TEST_F(MenusTest, ClosingTheWindowHelpHangsOnKeepsTheSameHelpAndGivesTheFocusToTheMainWindow) {
  WindowUnderTest w(test::NotListening());
  ASSERT_TRUE(w.started);
  QtHelpViewer& help = ShowWithHelpPages(w);

  struct Case {
    const char* name;
    QAction* open;
    std::function<QWidget&()> window;
    std::function<void(QWidget&)> ask;
    std::function<void(QWidget&)> close;
    const char* page;
  };
  const auto esc = [](QWidget& window) { QTest::keyClick(&window, Qt::Key_Escape); };
  const Case cases[] = {
      {"F12 in Options, Esc", w.ui().ActionGeneralOptions,
       [&]() -> QWidget& { return FormSettingsOf(w.form()); },
       [](QWidget& window) { QTest::keyClick(&window, Qt::Key_F12); }, esc, "index.html"},
      {"Help in Alarm Options, Esc", w.ui().ActionAlarmOptions,
       [&]() -> QWidget& { return FormAlarmingSettingsOf(w.form()); },
       [](QWidget& window) {
         window.findChild<QTabWidget*>(QStringLiteral("TntPageControl"))->setCurrentIndex(2);
         window.findChild<QPushButton*>(QStringLiteral("ButtonHelp"))->click();
       },
       esc, "smsbyhttpalarm.htm"},
      {"F12 in Options, closed", w.ui().ActionGeneralOptions,
       [&]() -> QWidget& { return FormSettingsOf(w.form()); },
       [](QWidget& window) { QTest::keyClick(&window, Qt::Key_F12); },
       [](QWidget& window) { window.close(); }, "index.html"},
  };
  for (const Case& c : cases) {
    w.form().activateWindow();
    ASSERT_TRUE(Active(&w.form())) << c.name;
    c.open->trigger();
    QWidget& window = c.window();
    ASSERT_TRUE(Active(&window)) << c.name;
    c.ask(window);
    QTextBrowser* browser = help.Window();
    ASSERT_NE(browser, nullptr) << c.name;
    ASSERT_TRUE(Active(browser)) << c.name;
    browser->move(40, 30);
    ASSERT_TRUE(ServeUntil([&] { return browser->pos() == QPoint(40, 30); })) << c.name;
    QWindow* const native = browser->windowHandle();
    ASSERT_NE(native, nullptr) << c.name;
    const WId id = native->winId();

    // Back in the options window, which the user then closes.
    window.activateWindow();
    ASSERT_TRUE(Active(&window)) << c.name;
    // Hidden and shown again, the help would be a new window to the window
    // system, which places it and gives it the focus as it maps it.
    EventCount hides(*browser, QEvent::Hide);
    c.close(window);
    ASSERT_TRUE(ServeUntil([&] { return !window.isVisible(); })) << c.name;
    ASSERT_TRUE(ServeUntil([&] {
      return !browser->windowFlags().testFlag(Qt::WindowStaysOnTopHint) &&
             browser->windowHandle() != nullptr &&
             browser->windowHandle()->transientParent() == nullptr;
    })) << c.name;
    EXPECT_TRUE(Active(&w.form()))
        << c.name << ": the active window is "
        << (QApplication::activeWindow() == browser   ? "the help"
            : QApplication::activeWindow() == nullptr ? "none"
                                                      : "another window");
    ServeFor(50);  // nothing takes the focus later
    EXPECT_EQ(QApplication::activeWindow(), &w.form()) << c.name;
    EXPECT_EQ(help.Window(), browser) << c.name;
    EXPECT_TRUE(browser->isVisible()) << c.name;
    EXPECT_EQ(hides.count, 0) << c.name << ": the help was hidden and shown again";
    EXPECT_EQ(browser->windowHandle(), native) << c.name << ": the same native window";
    EXPECT_EQ(browser->windowHandle()->winId(), id) << c.name << ": the same window id";
    EXPECT_FALSE(browser->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint)) << c.name;
    EXPECT_EQ(browser->pos(), QPoint(40, 30)) << c.name;
    EXPECT_EQ(browser->source().fileName().toStdString(), c.page) << c.name;
    browser->close();
    ASSERT_TRUE(ServeUntil([&] { return !browser->isVisible(); })) << c.name;
  }
}

// Hovering a menu entry shows its hint in the status bar; the Resolution
// sub-menu's entry has one too.
TEST_F(MenusTest, MenuEntriesShowTheirHintInTheStatusBar) {
  WindowUnderTest w(test::NotListening());
  ASSERT_TRUE(w.started);
  w.form().show();
  QMenu& view = *w.ui().MenuView;
  view.popup(QPoint(0, 0));
  ServeFor(20);
  struct Case {
    QAction* entry;
    const char* hint;
  };
  const Case cases[] = {
      {w.ui().ActionFunctionBar, "Show or hide the function bar..."},
      {w.ui().ActionResolution, "Change the window size..."},
      {w.ui().ActionAlarmMessages, "Show or hide the alarm messages..."},
  };
  for (const Case& c : cases) {
    view.setActiveAction(c.entry);
    EXPECT_EQ(w.ui().StatusBarMenu->currentMessage().toStdString(), c.hint)
        << c.entry->objectName().toStdString();
  }
  // The entry still opens the sizes.
  view.setActiveAction(w.ui().ActionResolution);
  QTest::keyClick(&view, Qt::Key_Right);
  EXPECT_TRUE(ServeUntil([&] { return w.ui().MenuResolution->isVisible(); }));
  w.ui().MenuResolution->hide();
  view.hide();
}

// The two menus that stand alone, the tray menu and the syslog list's
// context menu, show their hints in the main window's status bar too.
TEST_F(MenusTest, TheTrayAndContextMenusShowTheirHintsInTheStatusBar) {
  WindowUnderTest w(test::NotListening());
  ASSERT_TRUE(w.started);
  w.form().show();
  QMenu& tray = w.form().TntPopupMenuWin();
  QMenu& context = w.form().Lists().TntPopupMessage();
  struct Case {
    QMenu* menu;
    const char* entry;
    const char* hint;
  };
  const Case cases[] = {
      {&tray, "TrayHelp", "Show the help menu..."},
      {&tray, "TrayExit", "Close the application..."},
      {&context, "ClearMessages", "Click to clear selected message(s)..."},
  };
  for (const Case& c : cases) {
    c.menu->popup(QPoint(0, 0));
    ASSERT_TRUE(ServeUntil([&] { return c.menu->isVisible(); }));
    c.menu->setActiveAction(c.menu->findChild<QAction*>(QString::fromLatin1(c.entry)));
    EXPECT_EQ(w.ui().StatusBarMenu->currentMessage().toStdString(), c.hint) << c.entry;
    c.menu->hide();
    EXPECT_TRUE(w.ui().StatusBarMenu->currentMessage().isEmpty()) << c.entry;
  }
  // The export sub-menu's own entry.
  context.popup(QPoint(0, 0));
  ASSERT_TRUE(ServeUntil([&] { return context.isVisible(); }));
  context.setActiveAction(context.findChild<QMenu*>(QStringLiteral("ExportTo"))->menuAction());
  EXPECT_EQ(w.ui().StatusBarMenu->currentMessage().toStdString(),
            "Click to export selected message(s) to...");
  context.hide();
}

// Without a browser the maker's pages say so instead of doing nothing.
TEST_F(MenusTest, TheMakersPagesWithoutABrowserSaySo) {
  WindowUnderTest w(test::NotListening());
  ASSERT_TRUE(w.started);
  w.log.url_opener->opens = false;
  Action(w, "ActionVarnekHomePage")->trigger();
  Action(w, "ActionQAPage")->trigger();
  Action(w, "ActionVersionUpgrade")->trigger();
  const std::string no = "No web browser could be started for ";
  EXPECT_EQ(w.log.boxes, (std::vector<test::Box>{
                             {BoxKind::kInformation, no + "127.0.0.1:9."},
                             {BoxKind::kInformation, no + "127.0.0.1:9/faq/index.php."},
                             {BoxKind::kInformation, no + "127.0.0.1:9/download.php#ostrel."},
                         }));
}

// The desktop's own opener, as a user's desktop has it: a stand-in
// `xdg-open` on PATH (or none), run by the real opener seam.
class OpenerOnPath {
 public:
  explicit OpenerOnPath(const std::filesystem::path& dir) : dir_(dir), former_(qgetenv("PATH")) {
    std::filesystem::create_directories(dir_);
    qputenv("PATH", QByteArray::fromStdString(dir_.string()));
  }
  ~OpenerOnPath() { qputenv("PATH", former_); }
  // `body` runs under /bin/sh with $1 the address.
  void Install(const std::string& body) {
    const auto script = dir_ / "xdg-open";
    std::ofstream(script) << "#!/bin/sh\nPATH=/usr/bin:/bin\n" << body << "\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  }
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
  QByteArray former_;
};

// F11, F10 and Download say so in the box when the page cannot be opened:
// no opener at all, or one that fails; the window never waits for it.
TEST_F(MenusTest, AFailingOrMissingOpenerSaysSoInTheBox) {
  WindowUnderTest w(test::NotListening());
  ASSERT_TRUE(w.started);
  w.form().Seams().urls = std::make_unique<QtUrlOpener>();
  OpenerOnPath path(w.folder.path() / "openers");
  const auto go = path.dir() / "go";
  const auto seen = path.dir() / "seen";
  const std::string no = "No web browser could be started for ";
  struct Case {
    const char* name;
    const char* script;  // nullptr: no xdg-open at all
    const char* action;
    std::string box;  // empty: none
  };
  const Case cases[] = {
      {"no opener", nullptr, "ActionVarnekHomePage", no + "127.0.0.1:9."},
      {"no method available", "echo \"xdg-open: no method available\" >&2; exit 3", "ActionQAPage",
       no + "127.0.0.1:9/faq/index.php."},
      {"ended by a signal", "kill -9 $$", "ActionVersionUpgrade",
       no + "127.0.0.1:9/download.php#ostrel."},
      // Written whole, then renamed: `seen` never shows half written.
      {"a browser opens",
       "d=$(dirname \"$0\"); echo \"$1\" > \"$d/seen.part\" && mv \"$d/seen.part\" \"$d/seen\"",
       "ActionQAPage", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path.dir() / "xdg-open");
    std::filesystem::remove(seen);
    // Each opener waits for `go`: the action must return while it runs.
    if (c.script)
      path.Install("while [ ! -e \"" + go.string() + "\" ]; do sleep 0.05; done\n" + c.script);
    std::filesystem::remove(go);
    w.log.boxes.clear();
    Action(w, c.action)->trigger();
    std::ofstream(go).put('\n');
    if (c.box.empty()) {
      ASSERT_TRUE(ServeUntil([&] { return std::filesystem::exists(seen); }));
      EXPECT_EQ(ReadFile(seen), "http://127.0.0.1:9/faq/index.php\n");
      ServeFor(300);
      EXPECT_TRUE(w.log.boxes.empty());
    } else {
      ASSERT_TRUE(ServeUntil([&] { return !w.log.boxes.empty(); }));
      EXPECT_EQ(w.log.boxes, (std::vector<test::Box>{{BoxKind::kInformation, c.box}}));
    }
  }
}

// Hidden in the tray, the main window's shortcuts still act from the
// program's other windows: About opened from the tray menu, then the help.
TEST_F(MenusTest, ShortcutsActFromOtherWindowsWhileTheMainWindowIsHidden) {
  WindowUnderTest w;
  ASSERT_TRUE(w.started);
  ASSERT_TRUE(w.form().Listening());
  w.form().show();
  w.form().TntPopupMenuWin().findChild<QAction*>(QStringLiteral("TrayHide"))->trigger();
  ASSERT_FALSE(w.form().isVisible());
  w.form().TntPopupMenuWin().findChild<QAction*>(QStringLiteral("TrayAbout"))->trigger();
  QWidget* about = w.form().FormAbout();
  ASSERT_NE(about, nullptr);
  about->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(about));
  QTest::keyClick(about, Qt::Key_T, Qt::ControlModifier | Qt::AltModifier);
  EXPECT_FALSE(w.form().Listening()) << "Ctrl+Alt+T in About";
  QTest::keyClick(about, Qt::Key_F12);
  EXPECT_EQ(w.log.help.size(), 1u) << "F12 in About";
  // A window of the program that is no options or about window.
  QWidget other;
  other.show();
  other.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
  QTest::keyClick(&other, Qt::Key_S, Qt::ControlModifier | Qt::AltModifier);
  EXPECT_TRUE(w.form().Listening()) << "Ctrl+Alt+S in another window";
  about->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(about));
  QTest::keyClick(about, Qt::Key_Q, Qt::ControlModifier | Qt::AltModifier);
  EXPECT_TRUE(w.form().IsShutDown()) << "Ctrl+Alt+Q in About";
}

// ---- The tool bar ----

struct ToolButtonRow {
  const char* name;
  const char* text;
  const char* hint;
};

const ToolButtonRow kToolButtons[] = {
    {"ToolButtonStart", "Start", "Start receiving SysLog messages..."},
    {"ToolButtonStop", "Stop", "Stop receiving SysLog messages..."},
    {"ToolButtonClear", " Clear Logs ", "Clear all the SysLog and alarm messages..."},
    {"ToolButtonAlarm", "Alarm", "Setup the alarm methods..."},
    {"ToolButtonGeneral", "General", "Setup the general options..."},
};

TEST_F(MenusTest, EveryToolButtonHasItsTextHintAndPictureAboveTheText) {
  WindowUnderTest w(test::NotListening());
  ASSERT_TRUE(w.started);
  for (const ToolButtonRow& r : kToolButtons) {
    auto* b = w.form().findChild<QToolButton*>(QString::fromLatin1(r.name));
    ASSERT_NE(b, nullptr) << r.name;
    EXPECT_EQ(b->text().toStdString(), r.text) << r.name;
    EXPECT_EQ(b->statusTip().toStdString(), r.hint) << r.name;
    EXPECT_EQ(b->toolTip().toStdString(), r.hint) << r.name;
    EXPECT_EQ(b->toolButtonStyle(), Qt::ToolButtonTextUnderIcon) << r.name;
    EXPECT_FALSE(b->icon().isNull()) << r.name;
  }
}

TEST_F(MenusTest, TheStopAndStartButtonsSwitchListening) {
  WindowUnderTest w;
  ASSERT_TRUE(w.started);
  ASSERT_TRUE(w.form().Listening());
  ASSERT_NE(w.UdpPort(), 0);
  w.ui().ToolButtonStop->click();
  EXPECT_FALSE(w.form().Listening());
  EXPECT_EQ(w.UdpPort(), 0);
  EXPECT_FALSE(w.ui().ToolButtonStop->isEnabled());
  EXPECT_TRUE(w.ui().ToolButtonStart->isEnabled());
  EXPECT_TRUE(w.ui().ActionStop->isChecked());
  w.ui().ToolButtonStart->click();
  EXPECT_TRUE(w.form().Listening());
  EXPECT_NE(w.UdpPort(), 0);
  EXPECT_TRUE(w.ui().ToolButtonStop->isEnabled());
  EXPECT_FALSE(w.ui().ToolButtonStart->isEnabled());
  EXPECT_TRUE(w.ui().ActionStart->isChecked());
}

// ---- Shortcuts while the menu bar is off ----

TEST_F(MenusTest, ShortcutsWorkWhileTheMenuBarAndToolButtonsAreOff) {
  WindowUnderTest w;
  ASSERT_TRUE(w.started);
  w.form().show();
  w.form().activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w.form()));
  w.form().EnableMainMenu(false);
  w.form().EnableToolButtons(false);
  ASSERT_FALSE(w.ui().ActionMainMenuBar->isEnabled());
  w.form().Lists().SysLogRows().AddRowOnTop({"t", {"h", "Kernel", "Debug", "x"}}, 0);
  w.form().Lists().AlarmRows().AddRowOnTop({"1", {"t", "m", "Email", "p", "Pending"}}, 0);

  struct Case {
    const char* name;
    QKeyCombination key;
    std::function<bool()> done;
  };
  const Case cases[] = {
      {"F8 hides the alarm panel", Qt::Key_F8,
       [&] { return !w.ui().GroupBoxAlarmLog->isVisible(); }},
      {"F8 shows it again", Qt::Key_F8, [&] { return w.ui().GroupBoxAlarmLog->isVisible(); }},
      {"F7 hides the function bar", Qt::Key_F7, [&] { return !w.ui().TntPanel->isVisible(); }},
      {"F12 shows help", Qt::Key_F12, [&] { return w.log.help.size() == 1; }},
      {"F11 opens the home page", Qt::Key_F11, [&] { return w.log.urls.size() == 1; }},
      {"F10 opens the FAQ page", Qt::Key_F10, [&] { return w.log.urls.size() == 2; }},
      {"Ctrl+Alt+C clears both lists", Qt::CTRL | Qt::ALT | Qt::Key_C,
       [&] { return w.SysLogRows() == 0 && w.AlarmRows() == 0; }},
      {"Ctrl+Alt+T stops listening", Qt::CTRL | Qt::ALT | Qt::Key_T,
       [&] { return !w.form().Listening(); }},
      {"Ctrl+Alt+S starts listening", Qt::CTRL | Qt::ALT | Qt::Key_S,
       [&] { return w.form().Listening(); }},
      {"F9 shows the About window", Qt::Key_F9,
       [&] { return w.form().FormAbout() != nullptr && w.form().FormAbout()->isVisible(); }},
  };
  ASSERT_TRUE(w.form().Listening());
  for (const Case& c : cases) {
    QTest::keyClick(&w.form(), c.key.key(), c.key.keyboardModifiers());
    EXPECT_TRUE(c.done()) << c.name;
  }
}

// While the options, alarm options or about window has the focus the
// shortcuts still reach the main window's actions.
TEST_F(MenusTest, ShortcutsWorkWhileAnotherWindowOfTheProgramIsActive) {
  WindowUnderTest w;
  ASSERT_TRUE(w.started);
  ASSERT_TRUE(w.form().Listening());
  w.form().show();
  auto active = [](QWidget* window) {
    window->activateWindow();
    return QTest::qWaitForWindowActive(window);
  };
  w.ui().ActionGeneralOptions->trigger();
  QWidget* options = &FormSettingsOf(w.form());
  ASSERT_TRUE(active(options));
  ASSERT_TRUE(w.ui().GroupBoxAlarmLog->isVisibleTo(&w.form()));
  QTest::keyClick(options, Qt::Key_F8);
  EXPECT_FALSE(w.ui().GroupBoxAlarmLog->isVisibleTo(&w.form())) << "F8 in Options";
  QTest::keyClick(options, Qt::Key_F9);
  ASSERT_NE(w.form().FormAbout(), nullptr) << "F9 in Options";
  EXPECT_TRUE(w.form().FormAbout()->isVisible());
  ASSERT_TRUE(active(w.form().FormAbout()));
  QTest::keyClick(w.form().FormAbout(), Qt::Key_T, Qt::ControlModifier | Qt::AltModifier);
  EXPECT_FALSE(w.form().Listening()) << "Ctrl+Alt+T in About";
  QTest::keyClick(w.form().FormAbout(), Qt::Key_S, Qt::ControlModifier | Qt::AltModifier);
  EXPECT_TRUE(w.form().Listening()) << "Ctrl+Alt+S in About";
  w.form().FormAbout()->close();
  options->close();
}

// ---- View ----

TEST_F(MenusTest, TheAlarmPanelTogglesWith120PixelsAndTheSettingFollowsToTheFile) {
  WindowUnderTest w(test::NotListening());
  ASSERT_TRUE(w.started);
  w.form().show();
  ServeFor(20);
  QAction* toggle = w.ui().ActionAlarmMessages;
  ASSERT_TRUE(toggle->isChecked());
  toggle->trigger();
  EXPECT_FALSE(w.ui().GroupBoxAlarmLog->isVisible());
  EXPECT_FALSE(toggle->isChecked());
  EXPECT_FALSE(foundation::CurrentSettings()->ShowWindowAlarmLog);
  // A double click on the panel's frame toggles it as well.
  toggle->trigger();
  ServeFor(20);
  EXPECT_TRUE(w.ui().GroupBoxAlarmLog->isVisible());
  EXPECT_EQ(w.ui().GroupBoxAlarmLog->height(), 120);
  EXPECT_TRUE(foundation::CurrentSettings()->ShowWindowAlarmLog);
  QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(3, 3), QPointF(3, 3), Qt::LeftButton,
                  Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(w.ui().GroupBoxAlarmLog, &dbl);
  EXPECT_FALSE(w.ui().GroupBoxAlarmLog->isVisible());
  const auto ini = w.folder.path() / "conf" / "SysInit.ini";
  w.window.reset();
  EXPECT_NE(ReadFile(ini).find("ShowWindowAlarmLog=0"), std::string::npos);
}

TEST_F(MenusTest, TheFunctionBarFollowsTheStoredSettingAtStartAndItsToggle) {
  for (bool stored : {false, true}) {
    WindowSetup setup = test::NotListening();
    setup.system_lines = std::string("ShowFunctionBar=") + (stored ? "1" : "0") + "\r\n";
    WindowUnderTest w(setup);
    ASSERT_TRUE(w.started);
    w.form().show();
    EXPECT_EQ(w.ui().TntPanel->isVisible(), stored);
    EXPECT_EQ(w.ui().ActionFunctionBar->isChecked(), stored);
    w.ui().ActionFunctionBar->trigger();
    EXPECT_EQ(w.ui().TntPanel->isVisible(), !stored);
    EXPECT_EQ(w.ui().ActionFunctionBar->isChecked(), !stored);
    EXPECT_EQ(foundation::CurrentSettings()->ShowFunctionBar, !stored);
    const auto ini = w.folder.path() / "conf" / "SysInit.ini";
    w.window.reset();
    EXPECT_NE(ReadFile(ini).find(std::string("ShowFunctionBar=") + (stored ? "0" : "1")),
              std::string::npos);
  }
}

TEST_F(MenusTest, TheSizeActionsResizeWhateverTheStateAndTheSizeIsSaved) {
  WindowUnderTest w(test::NotListening());
  ASSERT_TRUE(w.started);
  w.form().showMaximized();
  ServeFor(20);
  w.ui().Action800X600->trigger();
  ServeFor(20);
  EXPECT_FALSE(w.form().isMaximized());
  EXPECT_EQ(w.form().size(), QSize(800, 600));
  w.ui().Action1024X768->trigger();
  ServeFor(20);
  EXPECT_EQ(w.form().size(), QSize(1024, 768));
  w.ui().Action800X600->trigger();
  const auto ini = w.folder.path() / "conf" / "SysInit.ini";
  w.window.reset();
  const std::string text = ReadFile(ini);
  EXPECT_NE(text.find("WindowWidth=800"), std::string::npos) << text;
  EXPECT_NE(text.find("WindowHeight=600"), std::string::npos) << text;
}

// ---- The tray menu ----

TEST_F(MenusTest, TheTrayMenuHoldsItsItemsInOrderAndEachDoesItsJob) {
  WindowUnderTest w(test::NotListening());
  ASSERT_TRUE(w.started);
  QMenu& tray = w.form().TntPopupMenuWin();
  QStringList items;
  for (QAction* a : tray.actions())
    items << a->objectName() + (a->isSeparator() ? QString() : "=" + a->text());
  EXPECT_EQ(items,
            QStringList({"TrayShow=Show", "TrayHide=Hide", "N1", "TrayHelp=Ostrel Help", "N9",
                         "VarnekHomePage=Varnek Home Page", "QuestionsAnswersPage=FAQ Page", "N2",
                         "TrayAbout=About...", "N7", "TrayExit=Close"}));
  auto item = [&](const char* name) { return tray.findChild<QAction*>(QString::fromLatin1(name)); };
  w.form().show();
  item("TrayHide")->trigger();
  EXPECT_FALSE(w.form().isVisible());
  item("TrayShow")->trigger();
  EXPECT_TRUE(w.form().isVisible());
  item("TrayHelp")->trigger();
  item("VarnekHomePage")->trigger();
  item("QuestionsAnswersPage")->trigger();
  EXPECT_EQ(w.log.help.size(), 1u);
  EXPECT_EQ(w.log.urls, (std::vector<std::string>{"127.0.0.1:9", "127.0.0.1:9/faq/index.php"}));
  item("TrayAbout")->trigger();
  ASSERT_NE(w.form().FormAbout(), nullptr);
  EXPECT_TRUE(w.form().FormAbout()->isVisible());
  w.form().FormAbout()->close();

  // The tray icon: a double click shows the hidden window, a right click
  // pops the menu up; so does a right click on the window itself.
  w.form().hide();
  auto& icon = *w.form().Seams().tray;
  icon.OnActivated(TrayActivation::kDoubleClick, QPoint(0, 0));
  EXPECT_TRUE(w.form().isVisible());
  icon.OnActivated(TrayActivation::kContextMenu, QPoint(10, 10));
  EXPECT_TRUE(tray.isVisible());
  tray.hide();
  emit w.form().customContextMenuRequested(QPoint(5, 5));
  EXPECT_TRUE(tray.isVisible());
  tray.hide();
}

bool IsNavy(QRgb c) { return qRed(c) == 0 && qGreen(c) == 0 && qBlue(c) == 128; }

TEST_F(MenusTest, TheTrayMenuDrawsItsItemsFrom25PixelsAndTheNavyBanner) {
  WindowUnderTest w(test::NotListening());
  ASSERT_TRUE(w.started);
  QMenu& tray = w.form().TntPopupMenuWin();
  QAction* show = tray.findChild<QAction*>(QStringLiteral("TrayShow"));
  QAction* exit = tray.findChild<QAction*>(QStringLiteral("TrayExit"));
  tray.popup(QPoint(0, 0));
  ServeFor(20);
  tray.setActiveAction(show);
  ServeFor(20);

  // The Close item measures 150 x 20; the menu is as wide as its widest item.
  const QRect close = tray.actionGeometry(exit);
  EXPECT_EQ(close.height(), kTrayExitHeight);
  EXPECT_EQ(close.left(), 0);
  EXPECT_GE(tray.width(), kTrayExitWidth);

  const QImage image = tray.grab().toImage();
  ASSERT_GE(image.height(), kTrayBannerHeight);
  // The strip (0, 0)-(20, 170) is navy, with white text running upwards.
  int white = 0;
  for (int y = 0; y < kTrayBannerHeight; ++y) {
    for (int x = 0; x < kTrayBannerWidth; ++x) {
      const QRgb c = image.pixel(x, y);
      if (qRed(c) > 200 && qGreen(c) > 200 && qBlue(c) > 200) {
        ++white;
        EXPECT_LE(y, 156) << x << "," << y;  // the text ends at its start point, 155
      } else if (!IsNavy(c)) {
        EXPECT_TRUE(qBlue(c) > qRed(c)) << "not the banner's colours at " << x << "," << y;
      }
    }
  }
  EXPECT_GT(white, 40);
  EXPECT_TRUE(IsNavy(image.pixel(0, 0)));
  EXPECT_TRUE(IsNavy(image.pixel(19, 169)));
  EXPECT_TRUE(IsNavy(image.pixel(19, 160)));
  EXPECT_FALSE(IsNavy(image.pixel(20, 5)));
  ASSERT_GE(image.height(), kTrayBannerHeight);  // the banner shows whole
  if (image.height() > kTrayBannerHeight + 1) {
    EXPECT_FALSE(IsNavy(image.pixel(5, kTrayBannerHeight + 1)));
  }

  // The selected item is filled in the highlight colour from x = 25 on;
  // the margin before it is left to the menu.
  const QRect shown = tray.actionGeometry(show);
  const QColor highlight = tray.palette().color(QPalette::Highlight);
  const int y = shown.center().y();
  EXPECT_EQ(QColor(image.pixel(kTrayItemLeft, y)), highlight);
  EXPECT_EQ(QColor(image.pixel(tray.width() - 2, y)), highlight);
  EXPECT_NE(QColor(image.pixel(kTrayItemLeft - 2, y)), highlight);
  // An item that is not selected has the menu colour there.
  const QRect hide = tray.actionGeometry(tray.findChild<QAction*>(QStringLiteral("TrayHide")));
  EXPECT_EQ(QColor(image.pixel(tray.width() - 2, hide.center().y())),
            tray.palette().color(QPalette::Window));
  tray.hide();
}

// ---- The Close action ----

TEST_F(MenusTest, CloseSkipsTheCloseHandlersWaitButSavesLogsAndStartsTheService) {
  test::SilentTcpPort silent;
  const std::string smtp =
      "[SMTP Alarm]\r\nEnable=1\r\nIP=127.0.0.1\r\nPort=" + std::to_string(silent.port()) +
      "\r\nEmailAddress=ops@example.test\r\nFromAddress=o@example.test\r\n"
      "Timeout=3000\r\nReadTimeout=20000\r\n";  // the cancel at the end cuts it short
  for (bool close_action : {true, false}) {
    WindowSetup setup;
    setup.system_lines = "RunAsWinService=1\r\nWindowWidth=700\r\nWindowHeight=500\r\n";
    setup.sections = smtp;
    WindowUnderTest w(setup);
    ASSERT_TRUE(w.started);
    int wait_turns = 0;
    w.form().OnCloseWaitTurn = [&] { ++wait_turns; };
    // The start-up step's version check runs first and ends at once.
    ASSERT_TRUE(ServeUntil([&] { return w.form().Collector().Pool()->OutstandingCount() == 0; }));
    test::SendDatagram(w.UdpPort(), "<11>Dec 12 10:00:00 web01 app: x");
    ASSERT_TRUE(ServeUntil([&] { return w.form().Collector().Pool()->ExecutingCount() > 0; }));
    const auto ini = w.folder.path() / "conf" / "SysInit.ini";
    std::filesystem::remove(ini);
    if (close_action) {
      w.ui().ActionClose->trigger();
    } else {
      w.form().close();
    }
    ASSERT_TRUE(w.form().IsShutDown());
    // Only the close handler waits with the closing window.
    EXPECT_EQ(w.form().FormClosing() != nullptr, !close_action) << close_action;
    // (A cancelled alarm's connection is shut at once, so even the close
    // handler may find nothing left to wait for.)
    if (close_action) {
      EXPECT_EQ(wait_turns, 0);
    }
    // Either way: not listening, the alarm reported to its row, settings
    // saved, the stop logged, the service started.
    EXPECT_FALSE(w.form().Listening());
    ASSERT_EQ(w.AlarmRows(), 1);
    EXPECT_EQ(w.form().Lists().AlarmRows().Row(0).SubItems[4], "Error");
    EXPECT_TRUE(std::filesystem::exists(ini));
    EXPECT_EQ(w.folder.SystemLog().back(), "[INFO] Application stops.");
    EXPECT_EQ(w.log.services.back(), "start Ostrel");
  }
}

}  // namespace
}  // namespace ostrel::manager
