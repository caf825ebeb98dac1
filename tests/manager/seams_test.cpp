// The Qt side of the seams: message boxes, file dialogs and the service
// control calls.
#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QWindow>
#include <functional>
#include <optional>

#include "manager/common/pictures.h"
#include "manager/seams/file_chooser.h"
#include "manager/seams/help_viewer.h"
#include "manager/seams/message_boxes.h"
#include "manager/seams/win_service.h"
#include "tests/manager/manager_support.h"

namespace ostrel::test {
namespace {

using manager::BoxKind;

std::vector<QMessageBox*> OpenBoxes() {
  std::vector<QMessageBox*> out;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible()) out.push_back(b);
  }
  return out;
}

TEST(QtMessageBoxes, PlainTextWithTheCaptionOfItsKindAndOneBoxPerOpenText) {
  manager::QtMessageBoxes boxes;
  const std::string hostile = "<b>host</b> &amp; <img src=x>";
  boxes.Show(BoxKind::kError, hostile);
  boxes.Show(BoxKind::kError, hostile);  // the same box is open: dropped
  boxes.Show(BoxKind::kWarning, hostile);
  boxes.Show(BoxKind::kPlain, "TCP SysLog connection is closed, while receiving SysLog.");
  EXPECT_EQ(boxes.OpenCount(), 3);
  auto open = OpenBoxes();
  ASSERT_EQ(open.size(), 3u);
  for (QMessageBox* b : open) EXPECT_EQ(b->textFormat(), Qt::PlainText);
  std::multiset<std::string> captions;
  for (QMessageBox* b : open) captions.insert(b->windowTitle().toStdString());
  EXPECT_EQ(captions, (std::multiset<std::string>{"Error", "Ostrel", "Warning"}));
  for (QMessageBox* b : open) {
    if (b->windowTitle() == "Error") {
      EXPECT_EQ(b->text().toStdString(), hostile);
      EXPECT_EQ(b->icon(), QMessageBox::Critical);
    }
    if (b->windowTitle() == "Ostrel") {
      EXPECT_EQ(b->icon(), QMessageBox::NoIcon);
    }
  }
  // Once closed, the same text may show again.
  for (QMessageBox* b : open) b->close();
  ASSERT_TRUE(ServeUntil([&] { return boxes.OpenCount() == 0; }));
  boxes.Show(BoxKind::kError, hostile);
  EXPECT_EQ(boxes.OpenCount(), 1);
  for (QMessageBox* b : OpenBoxes()) b->close();
  ServeUntil([&] { return boxes.OpenCount() == 0; });
}

// The help opens over the window the user works in, with the program's
// icon; while open it stays where the user put it.
TEST(QtHelpViewer, OpensCentredOverTheActiveWindowWithTheProgramsIcon) {
  // The folder name carries the process id so that test processes running at the same time never
  // share one help folder.
  const auto dir = std::filesystem::temp_directory_path() /
                   ("ostrel-help-" + std::to_string(QCoreApplication::applicationPid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "index.html") << "<html><body><h1>Ostrel Help</h1></body></html>";
  QWidget main;
  main.setGeometry(250, 150, 400, 300);
  main.show();
  main.activateWindow();
  // The help places itself by the active window, so the check waits until `main` really is active.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&main));
  manager::QtHelpViewer help;
  help.ShowHelp((dir / "index.html").string(), "");
  QTextBrowser* window = help.Window();
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(window->isVisible());
  // Within a frame's width: the window system may add its frame after the move.
  EXPECT_LE((window->frameGeometry().center() - main.frameGeometry().center()).manhattanLength(), 8)
      << "help at " << window->frameGeometry().x() << "," << window->frameGeometry().y();
  // Icons cannot be compared directly, so their 32-pixel images are compared instead.
  EXPECT_EQ(window->windowIcon().pixmap(32).toImage(),
            manager::pictures::AppIcon().pixmap(32).toImage());
  // A second ShowHelp on an open help reuses that window and leaves it where the user moved it; it
  // does not centre it again.
  window->move(20, 10);
  help.ShowHelp((dir / "index.html").string(), "");
  EXPECT_EQ(window->pos(), QPoint(20, 10));
  window->close();
  std::filesystem::remove_all(dir);
}

// A window like the options windows: a dialog that stays on top, shown and
// active.
class FrontWindow {
 public:
  // A parentless dialog that stays on top, like the options windows; the constructor shows it and
  // asks for activation, and Active() then waits for the window system.
  FrontWindow() : window_(nullptr, Qt::Dialog | Qt::WindowStaysOnTopHint) {
    window_.resize(400, 300);
    window_.show();
    window_.activateWindow();
  }
  bool Active() { return QTest::qWaitForWindowActive(&window_); }
  QDialog& get() { return window_; }

 private:
  QDialog window_;
};

// Help called up from a window on top (an options window) comes and stays
// above it; once that window is closed or gone, the help stays open where
// it is as a window of its own: no owner left, not above other
// applications. A minimised owner keeps it.
TEST(QtHelpViewer, OutlivesTheWindowOnTopItWasCalledFromAsAWindowOfItsOwn) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("ostrel-help-owner-" + std::to_string(QCoreApplication::applicationPid()));
  std::filesystem::create_directories(dir);
  const std::string index = (dir / "index.html").string();
  std::ofstream(index) << "<html><body><h1>Ostrel Help</h1></body></html>";
  const struct {
    const char* how;
    // Ends the front window in one of two ways; the optional lets the "destroyed" case delete it
    // in the middle of the loop.
    std::function<void(std::optional<FrontWindow>&)> end;
  } cases[] = {
      {"closed", [](std::optional<FrontWindow>& f) { f->get().close(); }},
      {"destroyed", [](std::optional<FrontWindow>& f) { f.reset(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    // Builds the FrontWindow in place inside the optional, so reset() really destroys the QDialog.
    std::optional<FrontWindow> front(std::in_place);
    ASSERT_TRUE(front->Active());
    manager::QtHelpViewer help;
    help.ShowHelp(index, "");
    QTextBrowser* window = help.Window();
    ASSERT_NE(window, nullptr);
    ASSERT_NE(window->windowHandle(), nullptr);
    // Ownership is checked at the native-window level: the help's transient parent must be the
    // front dialog's window handle.
    EXPECT_EQ(window->windowHandle()->transientParent(), front->get().windowHandle());
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));

    front->get().showMinimized();
    // Two event passes let the minimise be handled before the checks that the help keeps its owner
    // and its on-top flag.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(window->windowHandle()->transientParent(), front->get().windowHandle());
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    // Restores the owner so that both end cases start from a normal window.
    front->get().showNormal();

    window->move(30, 40);
    // The position is read back after the move, so the later comparison uses Qt's own figure and
    // not the requested one.
    const QPoint at = window->pos();
    c.end(front);
    // Ending the owner drops the on-top flag asynchronously, so events are served until the flag
    // has gone and the help is still visible.
    ASSERT_TRUE(ServeUntil([&] {
      return !window->windowFlags().testFlag(Qt::WindowStaysOnTopHint) && window->isVisible();
    }));
    ASSERT_NE(window->windowHandle(), nullptr);
    EXPECT_EQ(window->windowHandle()->transientParent(), nullptr);
    EXPECT_EQ(window->pos(), at);
    EXPECT_EQ(help.Window(), window) << "the same window, still open";
    window->close();
  }
  std::filesystem::remove_all(dir);
}

// The first visible message box whose text matches exactly, or nullptr when none does.
QMessageBox* OpenBoxWithText(const std::string& text) {
  for (QMessageBox* b : OpenBoxes()) {
    if (b->text().toStdString() == text) return b;
  }
  return nullptr;
}

TEST(QtMessageBoxes, ABoxBelongsToTheWindowInFrontAndStaysAboveIt) {
  FrontWindow front;
  ASSERT_TRUE(front.Active());
  manager::QtMessageBoxes boxes;
  boxes.Show(BoxKind::kInformation, "SysLog UDP Port is invalid integer or empty.");
  QMessageBox* first = OpenBoxWithText("SysLog UDP Port is invalid integer or empty.");
  ASSERT_NE(first, nullptr);
  // A box opened with a window in front is parented to that window, window-modal, on top and
  // transient for it, so it opens over it.
  EXPECT_EQ(first->parentWidget(), &front.get());
  EXPECT_EQ(first->windowModality(), Qt::WindowModal) << "holds up the window it speaks for";
  EXPECT_TRUE(first->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  ASSERT_NE(first->windowHandle(), nullptr);
  EXPECT_EQ(first->windowHandle()->transientParent(), front.get().windowHandle());
  EXPECT_TRUE(front.get().geometry().contains(first->geometry().center())) << "opens over it";

  // With that box in front, the next belongs to the window beneath: a box
  // closes first and would take it along.
  boxes.Show(BoxKind::kError, "ERR90005 : no");
  QMessageBox* second = OpenBoxWithText("ERR90005 : no");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->parentWidget(), &front.get());
  first->close();
  // Only the first box has gone: the second kept its own parent, so closing the first does not
  // take it along.
  ASSERT_TRUE(ServeUntil([&] { return boxes.OpenCount() == 1; }));
  EXPECT_EQ(OpenBoxWithText("ERR90005 : no"), second) << "outlives the first";
  second->close();
  ASSERT_TRUE(ServeUntil([&] { return boxes.OpenCount() == 0; }));

  // No window up (before the main window shows): a box of its own.
  front.get().hide();
  ASSERT_TRUE(ServeUntil([] { return QApplication::activeWindow() == nullptr; }));
  boxes.Show(BoxKind::kWarning, "alone");
  QMessageBox* alone = OpenBoxWithText("alone");
  ASSERT_NE(alone, nullptr);
  EXPECT_EQ(alone->parentWidget(), nullptr);
  EXPECT_EQ(alone->windowModality(), Qt::NonModal);
  alone->close();
  ServeUntil([&] { return boxes.OpenCount() == 0; });
}

// What the modal dialog that `run` opens looked like; it is closed once
// `while_open` has run.
struct SeenDialog {
  // Set once a modal dialog has been seen; the other fields stay at their defaults when none
  // opened.
  bool opened = false;
  QWidget* owner = nullptr;
  bool on_top = false;
  // Filled only when the dialog is a QFileDialog; empty for any other dialog.
  std::string directory;  // file dialogs
};

// Polls every 5 ms while `run` blocks in the dialog's own event loop, which keeps firing this
// timer. It records the first modal dialog, runs `while_open`, then rejects that dialog so `run`
// returns. The timer is local and stops once this function returns.
SeenDialog CloseTheModalDialogOf(const std::function<void()>& run,
                                 const std::function<void()>& while_open = {}) {
  SeenDialog seen;
  int ticks = 0;
  QTimer poll;
  poll.setInterval(5);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    // Roughly 2000 polls of 5 ms (about ten seconds) with no modal dialog: every visible dialog is
    // rejected, so a `run` that opened something else still returns.
    if (dialog == nullptr && ++ticks > 2000) {  // never opened: do not hang
      for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible()) d->reject();
      }
    }
    // Only the first modal dialog is recorded and closed; polls after that do nothing.
    if (dialog == nullptr || seen.opened) return;
    seen.opened = true;
    seen.owner = dialog->parentWidget();
    seen.on_top = dialog->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
    if (auto* files = qobject_cast<QFileDialog*>(dialog)) {
      seen.directory = files->directory().absolutePath().toStdString();
    }
    if (while_open) while_open();
    dialog->reject();
  });
  poll.start();
  run();
  return seen;
}

TEST(QtMessageBoxes, AWaitingBoxBelongsToTheWindowInFront) {
  FrontWindow front;
  ASSERT_TRUE(front.Active());
  manager::QtMessageBoxes boxes;
  // A box that does not wait is shown while the waiting one is still open in its modal loop.
  const SeenDialog seen = CloseTheModalDialogOf(
      [&] { boxes.ShowAndWait(BoxKind::kError, "ERR00204 : System init directory not found."); },
      [&] { boxes.Show(BoxKind::kPlain, "meanwhile"); });
  EXPECT_TRUE(seen.opened);
  EXPECT_EQ(seen.owner, &front.get());
  EXPECT_TRUE(seen.on_top);
  // A box shown while it waited belongs to the window, not to the waiting
  // box, and outlives it.
  QMessageBox* meanwhile = OpenBoxWithText("meanwhile");
  ASSERT_NE(meanwhile, nullptr);
  EXPECT_EQ(meanwhile->parentWidget(), &front.get());
  meanwhile->close();
  ServeUntil([&] { return boxes.OpenCount() == 0; });
}

TEST(QtFileChooser, DialogsBelongToTheWindowInFrontAndStartWhereTheyAreTold) {
  const std::string start = std::filesystem::temp_directory_path().string();
  manager::QtFileChooser files;
  const struct {
    const char* what;
    std::function<std::optional<std::string>()> open;
  } cases[] = {
      {"folder", [&] { return files.ChooseFolder("Please select a folder.", start); }},
      {"save", [&] { return files.SaveFileName("Export", "CSV files (*.csv)", start + "/a.csv"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FrontWindow front;
    ASSERT_TRUE(front.Active());
    // Set to a non-empty value first, so that a nullopt result shows the chooser really ran and
    // reported the cancel.
    std::optional<std::string> chosen = "not run";
    const SeenDialog seen = CloseTheModalDialogOf([&] { chosen = c.open(); });
    EXPECT_TRUE(seen.opened);
    EXPECT_EQ(seen.owner, &front.get());
    EXPECT_TRUE(seen.on_top);
    // Each chooser opens in the folder it was given; for the save dialog, that is the folder of
    // the suggested file name.
    EXPECT_EQ(seen.directory, start);
    EXPECT_EQ(chosen, std::nullopt) << "cancelled";
  }
}

// A back-end that fails every way it can.
class BrokenServices final : public platform::ServiceControl {
 public:
  // Install and Start fail by throwing, Remove and Stop by returning false, and Query always
  // reports the service as not installed.
  bool Install(const std::string&, const std::string&, const std::string&) override {
    throw std::runtime_error("no rights");
  }
  bool Remove(const std::string&) override { return false; }
  bool Start(const std::string&) override { throw std::runtime_error("no rights"); }
  bool Stop(const std::string&) override { return false; }
  platform::ServiceState Query(const std::string&) override {
    return platform::ServiceState::kNotInstalled;
  }
};

TEST(WinService, FailuresAreIgnoredAndTheCallsReachTheBackEnd) {
  BrokenServices broken;
  // Each wrapper absorbs both a thrown exception and a false result from the back-end.
  EXPECT_NO_THROW(manager::InstallWinService(broken, "Ostrel", "Ostrel", "/opt/o/bin/x"));
  EXPECT_NO_THROW(manager::StartWinService(broken, "Ostrel"));
  EXPECT_NO_THROW(manager::StopWinService(broken, "Ostrel"));
  EXPECT_NO_THROW(manager::RemoveWinService(broken, "Ostrel"));
  std::vector<std::string> log;
  FakeServices fake(&log);
  manager::InstallWinService(fake, "Ostrel", "Ostrel", "/opt/my folder/bin/OstrelService");
  manager::StopWinService(fake, "Ostrel");
  manager::StartWinService(fake, "Ostrel");
  manager::RemoveWinService(fake, "Ostrel");
  // The calls reach the back-end in the order they were made, and the path with a space arrives as
  // one argument.
  EXPECT_EQ(log, (std::vector<std::string>{"install Ostrel Ostrel /opt/my folder/bin/OstrelService",
                                           "stop Ostrel", "start Ostrel", "remove Ostrel"}));
}

}  // namespace
}  // namespace ostrel::test
