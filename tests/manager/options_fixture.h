// Shared by the options window tests: a private installation with a
// SysInit.ini fixture loaded, recording seams and main-window hooks, a
// recording notice sink (SaveConfig's ERR00203), and access to the windows'
// controls by their component names.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QFocusEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/config_io.h"
#include "foundation/settings.h"
#include "manager/windows/options_host.h"
#include "platform/notify/notifier.h"
#include "tests/manager/manager_support.h"

namespace ostrel::test {

// Records every notice's text and calls `closed` at once, so code waiting for the user to close
// the notice carries on within the same call.
class RecordingNotices final : public platform::NoticeSink {
 public:
  void Present(platform::NoticeKind, const std::string& text,
               std::function<void()> closed) override {
    texts.push_back(text);
    closed();
  }
  // Texts in the order Present was called.
  std::vector<std::string> texts;  // main thread only here
};

class OptionsFixture : public ::testing::Test {
 protected:
  // Each test starts from a default Settings snapshot, whatever an earlier test in this program
  // published.
  void SetUp() override {
    foundation::PublishSettings(foundation::Settings{});
    folder_ = std::make_unique<CollectorFolder>();
    notices_ = std::make_shared<RecordingNotices>();
    // The recording sink is in place before any window can present a notice, so SaveConfig's
    // ERR00203 lands in `texts`.
    platform::SetNoticeSink(notices_);
    seams_ = log_.Make();
    // host_ keeps a pointer to the member seams_. Both live exactly as long as the fixture.
    host_.seams = &seams_;
    // status_ gathers each status-bar text the host is asked to show, closed_ counts close calls,
    // and the main window always reports 800x600.
    host_.ShowStatus = [this](const QString& text) { status_.push_back(text.toStdString()); };
    host_.Closed = [this] { ++closed_; };
    host_.MainWindowSize = [] { return foundation::WindowSize{800, 600}; };
  }
  void TearDown() override {
    // Detaching the sink stops later tests from reaching this fixture's notices_. Republishing the
    // defaults keeps this test's settings from leaking into them.
    platform::SetNoticeSink(nullptr);
    foundation::PublishSettings(foundation::Settings{});
  }

  std::string IniPath() const { return (folder_->path() / "conf" / "SysInit.ini").string(); }
  std::string IniText() const {
    // Binary mode keeps the fixture's CRLF line ends byte for byte in both directions.
    std::ifstream in(IniPath(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // Writes SysInit.ini and loads it as the manager does at start.
  void LoadIni(const std::string& text) {
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before LoadConfig reads it.
    std::ofstream(IniPath(), std::ios::binary) << text;
    foundation::LoadConfig();
  }

  // Looks up a control by object name among all the window's descendants. It throws when the name
  // is missing, so the test fails naming the control instead of dereferencing null.
  template <class T>
  static T& Child(QWidget& window, const char* name) {
    T* child = window.findChild<T*>(QString::fromLatin1(name));
    if (child == nullptr) throw std::runtime_error(std::string("no control ") + name);
    return *child;
  }
  static QLineEdit& Edit(QWidget& w, const char* name) { return Child<QLineEdit>(w, name); }
  static QComboBox& List(QWidget& w, const char* name) { return Child<QComboBox>(w, name); }
  static QCheckBox& CheckBox(QWidget& w, const char* name) { return Child<QCheckBox>(w, name); }
  static QPushButton& Button(QWidget& w, const char* name) { return Child<QPushButton>(w, name); }
  static QTabWidget& Pages(QWidget& w, const char* name) { return Child<QTabWidget>(w, name); }
  // The user entering a control.
  static void Enter(QWidget& control) {
    // Delivers a FocusIn straight to the control. This does not move the window's actual focus
    // widget.
    QFocusEvent in(QEvent::FocusIn, Qt::TabFocusReason);
    QCoreApplication::sendEvent(&control, &in);
  }
  static std::string FocusName(QWidget& window) {
    QWidget* f = window.focusWidget();
    // Yields "(none)" when nothing in the window has focus.
    return f ? f->objectName().toStdString() : std::string("(none)");
  }

  // A fresh private installation folder is made in every SetUp.
  std::unique_ptr<CollectorFolder> folder_;
  std::shared_ptr<RecordingNotices> notices_;
  SeamLog log_;
  manager::ManagerSeams seams_;
  manager::OptionsHost host_;
  std::vector<std::string> status_;
  int closed_ = 0;
};

}  // namespace ostrel::test
