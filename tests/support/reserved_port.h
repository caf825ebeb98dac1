// A port on 127.0.0.1 for a peer or program that binds it later, or that
// must stay closed. Test processes running side by side never get the same
// one: each port handed out is reserved by a lock file under the temporary
// folder that this process holds until it ends (the kernel lets go of it
// even after a crash), and it was free for TCP and UDP a moment ago. It is
// chosen below the kernel's ephemeral range, so outgoing connections and
// listeners on port 0 never take it meanwhile.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace ostrel::test {

// Whether a socket of this type can bind 127.0.0.1:port now.
inline bool BindsOnLoopback(int port, int type) {
  const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

namespace reserved_port_detail {

// The first port the kernel hands out for port 0 and outgoing connections.
inline int EphemeralLow() {
  std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
  int low = 0;
  return in >> low ? low : 32768;
}

}  // namespace reserved_port_detail

inline int ReservePort() {
  static std::mutex mutex;
  static std::vector<int> held;  // lock descriptors, kept until the process ends
  static std::mt19937 random(std::random_device{}());
  const std::lock_guard lock(mutex);

  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "ostrel-test-ports";
  if (::mkdir(dir.c_str(), 01777) == 0) ::chmod(dir.c_str(), 01777);  // shared by every user
  int high = std::min(32000, reserved_port_detail::EphemeralLow() - 1);
  if (high < 5000) high = 32000;  // no room below the range: stay where it used to be
  const int low = std::max(1025, high - 12000);
  for (;;) {
    const int port = std::uniform_int_distribution<int>(low, high)(random);
    const int fd = ::open((dir / std::to_string(port)).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    // Taken by another test process.
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      continue;
    }
    if (BindsOnLoopback(port, SOCK_STREAM) && BindsOnLoopback(port, SOCK_DGRAM)) {
      if (fd >= 0) held.push_back(fd);  // an unwritable folder leaves only the probe
      return port;
    }
    if (fd >= 0) ::close(fd);
  }
}

}  // namespace ostrel::test
