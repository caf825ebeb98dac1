// Ostrel with short timers and seams that write to stdout, for the tests
// that run the program as a process: every box is a line
// "<Caption>: <text>", the tray is absent.
#include <cstdio>

#include "manager/app/program_body.h"
#include "manager/seams/win_service.h"

namespace {

using namespace ostrel::manager;

// Both kinds of box go through the same print path and return at once, so a box that would
// normally wait for the user never blocks the process; the test reads each box as a "<Caption>:
// <text>" line on stdout instead.
class PrintedBoxes final : public MessageBoxes {
 public:
  void Show(BoxKind kind, const std::string& text) override { Print(kind, text); }
  void ShowAndWait(BoxKind kind, const std::string& text) override { Print(kind, text); }

 private:
  static void Print(BoxKind kind, const std::string& text) {
    // The caption is copied into a std::string so that c_str() hands printf a terminated string
    // for the first %s.
    std::printf("%s: %s\n", std::string(BoxCaption(kind)).c_str(), text.c_str());
    // Flushing after every line lets a test that reads the pipe see each box as soon as it is
    // shown, even if the process later blocks or is stopped without a normal exit.
    std::fflush(stdout);
  }
};

// Reports no tray at all, so the program runs without an icon; Add and Remove do nothing.
class NoTray final : public TrayIcon {
 public:
  bool Available() const override { return false; }
  void Add(const QIcon&, const QString&) override {}
  void Remove() override {}
  bool Shown() const override { return false; }
};

class NoHelp final : public HelpViewer {
 public:
  void ShowHelp(const std::string&, const std::string&) override {}
};

class NoUrls final : public UrlOpener {
 public:
  void Open(const std::string&, std::function<void()>) override {}
};

// Both choosers answer as if the user cancelled the dialog.
class NoFiles final : public FileChooser {
 public:
  std::optional<std::string> SaveFileName(const std::string&, const std::string&,
                                          const std::string&) override {
    return std::nullopt;
  }
  std::optional<std::string> ChooseFolder(const std::string&, const std::string&) override {
    return std::nullopt;
  }
};

}  // namespace

int main(int argc, char** argv) {
  ProgramOptions o;
  // Short splash and init timers keep each process run in the tests brief.
  o.SplashMs = 300;
  o.Form.InitIntervalMs = 100;
  // Binding to the loopback address keeps the test process off outside interfaces.
  o.Form.BindAddress = "127.0.0.1";
  // MakeSeams is a factory: each call builds a fresh set of seams, with only service control being
  // the real one.
  o.MakeSeams = [] {
    ManagerSeams s;
    s.boxes = std::make_unique<PrintedBoxes>();
    s.tray = std::make_unique<NoTray>();
    s.help = std::make_unique<NoHelp>();
    s.urls = std::make_unique<NoUrls>();
    s.files = std::make_unique<NoFiles>();
    s.services = MakeManagerServiceControl();
    return s;
  };
  return OstrelManagerMain(argc, argv, o);
}
