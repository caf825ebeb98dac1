// Shared by the manager tests: a headless QApplication for the whole run,
// recording fakes of every seam, and a private installation folder.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "manager/seams/seams.h"
#include "snmp/sa_engine_loader.h"
#include "tests/service/service_env.h"

namespace ostrel::test {

inline constexpr const char* kClosedMakerHost = "127.0.0.1:9";

// One QApplication (offscreen unless a platform is chosen) and the trap
// engine, for the whole test program.
class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Qt's own event loop rather than GLib's: GLib hands memory between Qt's
    // threads under locks ThreadSanitizer cannot see.
    setenv("QT_NO_GLIB", "1", 1);
    // Every main window checks for a new version at start: never beyond
    // loopback (a closed port) unless a test names its own server.
    setenv("OSTREL_MAKER_HOST", kClosedMakerHost, 1);
    static int argc = 1;
    static char name[] = "manager_test";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QApplication>(argc, argv);
    app_->setQuitOnLastWindowClosed(false);
    engine_ = std::make_unique<snmp::SnmpEngineScope>("/nonexistent");
  }
  void TearDown() override {
    engine_.reset();
    app_.reset();
  }

 private:
  std::unique_ptr<QApplication> app_;
  std::unique_ptr<snmp::SnmpEngineScope> engine_;
};
inline ::testing::Environment* const kQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// Serves the event loop until pred holds; false after the watchdog.
inline bool ServeUntil(const std::function<bool()>& pred,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  QElapsedTimer clock;
  clock.start();
  while (!pred()) {
    if (clock.elapsed() > limit.count()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

// Serves the event loop for about `ms`.
inline void ServeFor(int ms) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

struct Box {
  manager::BoxKind kind;
  std::string text;
  bool operator==(const Box&) const = default;
};

class FakeBoxes final : public manager::MessageBoxes {
 public:
  explicit FakeBoxes(std::vector<Box>* log) : log_(log) {}
  void Show(manager::BoxKind kind, const std::string& text) override {
    log_->push_back({kind, text});
  }
  void ShowAndWait(manager::BoxKind kind, const std::string& text) override {
    log_->push_back({kind, text});
  }

 private:
  std::vector<Box>* log_;
};

class FakeTray final : public manager::TrayIcon {
 public:
  explicit FakeTray(bool available, std::vector<std::string>* log)
      : available_(available), log_(log) {}
  bool Available() const override { return available_; }
  void Add(const QIcon&, const QString& tip) override {
    shown_ = true;
    log_->push_back("add " + tip.toStdString());
  }
  void Remove() override {
    shown_ = false;
    log_->push_back("remove");
  }
  bool Shown() const override { return shown_; }
  // The tray host ends or comes back.
  void SetAvailable(bool available) {
    available_ = available;
    if (OnAvailabilityChanged) OnAvailabilityChanged(available);
  }

 private:
  bool available_;
  bool shown_ = false;
  std::vector<std::string>* log_;
};

class FakeHelp final : public manager::HelpViewer {
 public:
  explicit FakeHelp(std::vector<std::string>* log) : log_(log) {}
  void ShowHelp(const std::string& file, const std::string& topic) override {
    log_->push_back(file + "#" + topic);
  }

 private:
  std::vector<std::string>* log_;
};

class FakeUrls final : public manager::UrlOpener {
 public:
  explicit FakeUrls(std::vector<std::string>* log) : log_(log) {}
  void Open(const std::string& address, std::function<void()> failed) override {
    log_->push_back(address);
    if (!opens) failed();
  }
  bool opens = true;  // false: the desktop has no browser

 private:
  std::vector<std::string>* log_;
};

class FakeFiles final : public manager::FileChooser {
 public:
  explicit FakeFiles(std::vector<std::string>* log) : log_(log) {}
  std::optional<std::string> SaveFileName(const std::string& title, const std::string& filter,
                                          const std::string& suggested) override {
    log_->push_back("save " + title + " " + filter);
    last_start = suggested;
    return answer;
  }
  std::optional<std::string> ChooseFolder(const std::string& title,
                                          const std::string& start) override {
    log_->push_back("folder " + title);
    last_start = start;
    return answer;
  }
  std::optional<std::string> answer;  // what the user picks; nothing = cancel
  std::string last_start;             // where the last dialog opened

 private:
  std::vector<std::string>* log_;
};

class FakeServices final : public platform::ServiceControl {
 public:
  explicit FakeServices(std::vector<std::string>* log) : log_(log) {}
  bool Install(const std::string& n, const std::string& d, const std::string& path) override {
    log_->push_back("install " + n + " " + d + " " + path);
    return true;
  }
  bool Remove(const std::string& n) override {
    log_->push_back("remove " + n);
    return true;
  }
  bool Start(const std::string& n) override {
    log_->push_back("start " + n);
    return true;
  }
  bool Stop(const std::string& n) override {
    log_->push_back("stop " + n);
    return true;
  }
  platform::ServiceState Query(const std::string&) override {
    return platform::ServiceState::kNotInstalled;
  }

 private:
  std::vector<std::string>* log_;
};

// What the fakes saw, for one window.
struct SeamLog {
  std::vector<Box> boxes;
  std::vector<std::string> tray, help, urls, files, services;
  FakeFiles* file_chooser = nullptr;  // owned by the window's seams
  FakeUrls* url_opener = nullptr;     // owned by the window's seams
  FakeTray* tray_icon = nullptr;      // owned by the window's seams

  manager::ManagerSeams Make(bool tray_available = true) {
    manager::ManagerSeams s;
    s.boxes = std::make_unique<FakeBoxes>(&boxes);
    auto tray_fake = std::make_unique<FakeTray>(tray_available, &tray);
    tray_icon = tray_fake.get();
    s.tray = std::move(tray_fake);
    s.help = std::make_unique<FakeHelp>(&help);
    auto urls_fake = std::make_unique<FakeUrls>(&urls);
    url_opener = urls_fake.get();
    s.urls = std::move(urls_fake);
    auto files_fake = std::make_unique<FakeFiles>(&files);
    file_chooser = files_fake.get();
    s.files = std::move(files_fake);
    s.services = std::make_unique<FakeServices>(&services);
    return s;
  }
};

}  // namespace ostrel::test
