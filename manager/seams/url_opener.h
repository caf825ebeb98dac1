// Opening a web page with the desktop's browser, behind a seam.
//
// Open() takes an address as the manager writes it (a host name and a path,
// no scheme; http is assumed) and hands it to the desktop. The result is
// ignored, as the system ignores it.
#pragma once

#include <string>

namespace ostrel::manager {

class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  virtual void Open(const std::string& address) = 0;
};

class QtUrlOpener final : public UrlOpener {
 public:
  void Open(const std::string& address) override;
};

}  // namespace ostrel::manager
