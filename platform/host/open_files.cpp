#include "platform/host/open_files.h"

#include <dirent.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>

namespace ostrel::platform {
namespace {

std::atomic<std::uint64_t> g_soft_at_start{0};  // 0: never raised

OpenFileLimit Read() {
  rlimit r{};
  if (::getrlimit(RLIMIT_NOFILE, &r) != 0) return {};
  return {static_cast<std::uint64_t>(r.rlim_cur), static_cast<std::uint64_t>(r.rlim_max),
          static_cast<std::uint64_t>(r.rlim_cur)};
}

}  // namespace

OpenFileLimit RaiseOpenFileLimit(std::uint64_t wanted) {
  const OpenFileLimit now = Read();
  std::uint64_t expected = 0;
  g_soft_at_start.compare_exchange_strong(expected, now.soft);
  const std::uint64_t target = std::min(now.hard, wanted);
  if (now.soft < target) {
    // A refusal leaves the limit as it was; what it is comes next.
    const rlimit r{static_cast<rlim_t>(target), static_cast<rlim_t>(now.hard)};
    ::setrlimit(RLIMIT_NOFILE, &r);
  }
  return CurrentOpenFileLimit();
}

OpenFileLimit CurrentOpenFileLimit() {
  OpenFileLimit now = Read();
  const std::uint64_t start = g_soft_at_start.load();
  if (start != 0) now.soft_at_start = start;
  return now;
}

std::size_t OpenDescriptorCount() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return 0;
  std::size_t n = 0;
  while (const dirent* e = ::readdir(dir))
    if (e->d_name[0] != '.') ++n;
  ::closedir(dir);
  return n > 0 ? n - 1 : 0;  // not the one reading the folder
}

}  // namespace ostrel::platform
