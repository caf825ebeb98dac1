/*
 * Reads and raises RLIMIT_NOFILE, counts the open descriptors from /proc/self/fd, reads FDSize
 * from /proc/self/status, and grows the descriptor table by duplicating a descriptor into a high
 * slot. g_soft_at_start records the soft limit that the first RaiseOpenFileLimit saw, so that
 * CurrentOpenFileLimit can report it later.
 */
#include "platform/host/open_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ostrel::platform {
namespace {

std::atomic<std::uint64_t> g_soft_at_start{0};  // 0: never raised

OpenFileLimit Read() {
  rlimit r{};
  // If getrlimit fails, every field is zero.
  if (::getrlimit(RLIMIT_NOFILE, &r) != 0) return {};
  return {static_cast<std::uint64_t>(r.rlim_cur), static_cast<std::uint64_t>(r.rlim_max),
          static_cast<std::uint64_t>(r.rlim_cur)};
}

}  // namespace

OpenFileLimit RaiseOpenFileLimit(std::uint64_t wanted) {
  const OpenFileLimit now = Read();
  std::uint64_t expected = 0;
  // The exchange from 0 succeeds only once, so the first call's soft limit is kept and later calls
  // leave it alone.
  g_soft_at_start.compare_exchange_strong(expected, now.soft);
  // For example, with soft 1024, hard 4096 and wanted 65536, the target is 4096; with hard 1048576
  // it is 65536.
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
  // Zero means nothing was recorded, so the soft limit just read stands in.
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
  // The entries "." and ".." start with a dot and are skipped; the opendir descriptor itself is
  // listed, so one is taken off.
  return n > 0 ? n - 1 : 0;  // not the one reading the folder
}

std::size_t DescriptorTableSize() {
  std::FILE* f = std::fopen("/proc/self/status", "re");
  if (f == nullptr) return 0;
  char line[256];
  std::size_t size = 0;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, "FDSize:", 7) == 0) {
      // strtoull skips the tab or spaces after the colon.
      size = std::strtoull(line + 7, nullptr, 10);
      break;
    }
  }
  std::fclose(f);
  return size;
}

std::size_t ReserveDescriptorTable(std::size_t descriptors) {
  const OpenFileLimit limit = Read();
  descriptors = static_cast<std::size_t>(
      std::min<std::uint64_t>({descriptors, limit.soft == 0 ? descriptors : limit.soft,
                               static_cast<std::uint64_t>(INT32_MAX)}));
  const std::size_t size = DescriptorTableSize();
  if (descriptors == 0 || size >= descriptors) return size;
  // A duplicate at the last slot wanted makes the kernel grow the table to
  // hold it; closing it leaves the table as large.
  const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (probe < 0) return size;
  // F_DUPFD_CLOEXEC takes the lowest free slot at or above the argument; for 4096 descriptors that
  // is slot 4095 or higher, which forces the table to at least 4096. A failure is ignored and the
  // size is read again.
  const int top = ::fcntl(probe, F_DUPFD_CLOEXEC, static_cast<int>(descriptors - 1));
  if (top >= 0) ::close(top);
  ::close(probe);
  return DescriptorTableSize();
}

}  // namespace ostrel::platform
