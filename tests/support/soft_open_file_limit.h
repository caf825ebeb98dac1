// Sets this process's soft open-file limit (never above the hard one) for as
// long as it lives; the destructor puts the limits back.
#pragma once

#include <sys/resource.h>

#include <algorithm>

namespace ostrel::test {

class SoftOpenFileLimit {
 public:
  explicit SoftOpenFileLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &old_);
    Set(soft);
  }
  ~SoftOpenFileLimit() { ::setrlimit(RLIMIT_NOFILE, &old_); }
  SoftOpenFileLimit(const SoftOpenFileLimit&) = delete;
  SoftOpenFileLimit& operator=(const SoftOpenFileLimit&) = delete;

  void Set(rlim_t soft) {
    rlimit r = old_;
    r.rlim_cur = std::min(old_.rlim_max, soft);
    ::setrlimit(RLIMIT_NOFILE, &r);
  }

 private:
  rlimit old_{};
};

}  // namespace ostrel::test
