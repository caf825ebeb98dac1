// Leaves this process without a free file descriptor (or exactly `leave`
// free) for as long as it lives: the soft open-file limit is lowered to a
// little above the highest descriptor in use, every one left is taken
// (duplicates of /dev/null), then `leave` of them given back. The destructor
// gives them back and restores the limit. ok() is false when the descriptors
// could not all be taken or fewer than `leave` were free.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <vector>

namespace ostrel::test {

class DescriptorsTaken {
 public:
  explicit DescriptorsTaken(std::size_t leave = 0) {
    ::getrlimit(RLIMIT_NOFILE, &old_);
    const int seed = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (seed < 0) return;
    fds_.push_back(seed);
    rlimit low = old_;
    low.rlim_cur = std::min<rlim_t>(old_.rlim_cur, static_cast<rlim_t>(HighestDescriptor()) + 16);
    if (::setrlimit(RLIMIT_NOFILE, &low) != 0) return;
    lowered_ = true;
    for (;;) {
      const int fd = ::fcntl(seed, F_DUPFD_CLOEXEC, 0);
      if (fd < 0) {
        ok_ = errno == EMFILE && fds_.size() >= leave;
        break;
      }
      fds_.push_back(fd);
    }
    for (std::size_t i = 0; ok_ && i < leave; ++i) {
      ::close(fds_.back());
      fds_.pop_back();
    }
  }
  ~DescriptorsTaken() {
    for (int fd : fds_) ::close(fd);
    if (lowered_) ::setrlimit(RLIMIT_NOFILE, &old_);
  }
  DescriptorsTaken(const DescriptorsTaken&) = delete;
  DescriptorsTaken& operator=(const DescriptorsTaken&) = delete;

  bool ok() const { return ok_; }

 private:
  static int HighestDescriptor() {
    int highest = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
      while (const dirent* e = ::readdir(dir))
        if (e->d_name[0] != '.') highest = std::max(highest, std::atoi(e->d_name));
      ::closedir(dir);
    }
    return highest;
  }

  rlimit old_{};
  std::vector<int> fds_;
  bool lowered_ = false;
  bool ok_ = false;
};

}  // namespace ostrel::test
