// Opening a web page with the desktop's browser, behind a seam.
//
// Open() takes an address as the manager writes it (a host name and a path,
// no scheme; http is assumed) and hands it to the desktop. `failed` is
// called on the main thread when the page cannot be opened: no opener, an
// opener that cannot be started, or one that ends with a non-zero status
// (as xdg-open does without a browser). That last word comes later, from
// the event loop: the caller never waits for the opener.
#pragma once

#include <functional>
#include <memory>
#include <string>

class QObject;

namespace ostrel::manager {

class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  virtual void Open(const std::string& address, std::function<void()> failed) = 0;
};

// The desktop's `xdg-open` from PATH, watched to its end; without one, the
// opener Qt finds for the desktop (whose own result is then the only word).
// An opener still running when this ends is stopped with it.
class QtUrlOpener final : public UrlOpener {
 public:
  QtUrlOpener();
  ~QtUrlOpener() override;
  void Open(const std::string& address, std::function<void()> failed) override;

 private:
  std::unique_ptr<QObject> running_;  // parent of the openers still running
};

}  // namespace ostrel::manager
