// Opening a web page with the desktop's browser, behind a seam.
//
// Open() takes an address as the manager writes it (a host name and a path,
// no scheme; http is assumed) and hands it to the desktop; false when the
// desktop has no way to open it (no browser), so the caller can say so.
#pragma once

#include <string>

namespace ostrel::manager {

class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  virtual bool Open(const std::string& address) = 0;
};

class QtUrlOpener final : public UrlOpener {
 public:
  bool Open(const std::string& address) override;
};

}  // namespace ostrel::manager
