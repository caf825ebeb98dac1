// The help viewer, behind a seam.
//
// ShowHelp(file, topic) shows the help index `file` (an HTML page of the
// installation's help folder) or, with a topic, the page of that name in the
// same folder. The Qt viewer is one small browser window of its own with
// the program's icon, made on first use and kept. Each call brings it up
// above the window it is called from (the one the user works in): transient
// for that window and staying on top when that window does, raised and
// active; opened anew it stands centred over it, an open one stays where it
// is. Once that window is hidden or gone, the help stays open where it is
// as a window of its own, never above other applications. Called from the
// tray with no window of the program active, it stands on its own. A
// missing page shows an empty window, nothing is reported.
// Links leave the help folder only through the URL opener.
#pragma once

#include <memory>
#include <string>

class QTextBrowser;

namespace ostrel::manager {

class HelpViewer {
 public:
  virtual ~HelpViewer() = default;
  virtual void ShowHelp(const std::string& help_file, const std::string& topic) = 0;
};

class QtHelpViewer final : public HelpViewer {
 public:
  QtHelpViewer();
  ~QtHelpViewer() override;
  void ShowHelp(const std::string& help_file, const std::string& topic) override;
  QTextBrowser* Window() const { return browser_.get(); }

 private:
  std::unique_ptr<QTextBrowser> browser_;
};

}  // namespace ostrel::manager
