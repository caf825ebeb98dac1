// A main window over a private installation for the manager benchmarks:
// quiet seams (boxes go to stderr, no tray), listening on a free UDP port
// of 127.0.0.1 once its start-up step has run.
#pragma once

#include <stdlib.h>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "foundation/settings.h"
#include "manager/seams/seams.h"
#include "manager/windows/form_menu.h"
#include "snmp/sa_engine_loader.h"

namespace ostrel::bench {

// ShowAndWait returns at once, so no step of the window waits for a user.
class QuietBoxes final : public manager::MessageBoxes {
 public:
  void Show(manager::BoxKind, const std::string& text) override {
    std::fprintf(stderr, "box: %s\n", text.c_str());
  }
  void ShowAndWait(manager::BoxKind kind, const std::string& text) override { Show(kind, text); }
};
// Reports no tray available and nothing shown.
class NoTray final : public manager::TrayIcon {
 public:
  bool Available() const override { return false; }
  void Add(const QIcon&, const QString&) override {}
  void Remove() override {}
  bool Shown() const override { return false; }
};
class NoHelp final : public manager::HelpViewer {
 public:
  void ShowHelp(const std::string&, const std::string&) override {}
};
class NoUrls final : public manager::UrlOpener {
 public:
  void Open(const std::string&, std::function<void()>) override {}
};
// Every chooser returns nullopt, as if the user had cancelled.
class NoFiles final : public manager::FileChooser {
 public:
  std::optional<std::string> SaveFileName(const std::string&, const std::string&,
                                          const std::string&) override {
    return std::nullopt;
  }
  std::optional<std::string> ChooseFolder(const std::string&, const std::string&) override {
    return std::nullopt;
  }
};
// Every service action reports success, and Query always reports not installed.
class NoServices final : public platform::ServiceControl {
 public:
  bool Install(const std::string&, const std::string&, const std::string&) override { return true; }
  bool Remove(const std::string&) override { return true; }
  bool Start(const std::string&) override { return true; }
  bool Stop(const std::string&) override { return true; }
  platform::ServiceState Query(const std::string&) override {
    return platform::ServiceState::kNotInstalled;
  }
};

// Puts the stubs together into one seam set for the window.
inline manager::ManagerSeams QuietSeams() {
  manager::ManagerSeams s;
  s.boxes = std::make_unique<QuietBoxes>();
  s.tray = std::make_unique<NoTray>();
  s.help = std::make_unique<NoHelp>();
  s.urls = std::make_unique<NoUrls>();
  s.files = std::make_unique<NoFiles>();
  s.services = std::make_unique<NoServices>();
  return s;
}

// Runs the Qt event loop in slices of up to 5 ms. Returns true once until() holds and false once
// limit_ms has passed. until() is checked before each slice, so a condition that is already true
// returns without processing any events.
inline bool Serve(const std::function<bool()>& until, int limit_ms = 20000) {
  QElapsedTimer clock;
  clock.start();
  while (!until()) {
    if (clock.elapsed() > limit_ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

// The installation folder, removed at the end.
class BenchFolder {
 public:
  // Creates log/ and conf/ under a fresh temporary directory. It writes a SysInit.ini with CRLF
  // lines: UDP on port 0 (a free port), TCP off and backup off. Settings are then pointed at these
  // paths.
  explicit BenchFolder(int show_log_item) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "ostrel-bench-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
    std::filesystem::create_directories(path_ / "log");
    std::filesystem::create_directories(path_ / "conf");
    std::ofstream(path_ / "conf" / "SysInit.ini")
        << "[System]\r\nInitStart=1\r\nSysLogUDPEnable=1\r\nSysLogPort=0\r\n"
        << "SysLogTCPEnable=0\r\nShowLogItem=" << show_log_item << "\r\n"
        << "[SysLog File Backup]\r\nEnable=0\r\n";
    foundation::UpdateSettings([&](foundation::Settings& s) {
      s.AppPath = path_.string();
      s.LogDir = (path_ / "log").string() + "/";
      s.IniPath = (path_ / "conf" / "SysInit.ini").string();
      s.SystemLogFilename = "system_";
    });
  }
  // The error_code overload keeps the destructor from throwing if removal fails.
  ~BenchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A started window (listening) over `folder`.
inline std::unique_ptr<manager::TFormMenu> StartWindow() {
  // The start-up version check asks a closed loopback port, never the maker.
  setenv("OSTREL_MAKER_HOST", "127.0.0.1:9", 1);
  // A 10 ms start-up interval and a loopback bind address keep start-up short and local.
  manager::FormMenuOptions options;
  options.InitIntervalMs = 10;
  options.BindAddress = "127.0.0.1";
  auto window = std::make_unique<manager::TFormMenu>(QuietSeams(), options);
  // Pumps events until the start-up step is no longer pending, or until Serve's 20 s default limit
  // passes.
  Serve([&] { return !window->InitPending(); });
  window->show();
  return window;
}

}  // namespace ostrel::bench
