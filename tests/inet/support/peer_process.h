// A test peer run as a child process on loopback.
//
// The child prints "PORT <n>" on its standard output once it listens; Port()
// waits for that line (bounded). The child's standard input is a pipe that
// is closed on destruction, which the peers take as the signal to end; a
// child still running after that gets SIGTERM, then SIGKILL.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace ostrel::testing {

class PeerProcess {
 public:
  explicit PeerProcess(std::vector<std::string> argv);
  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  // The port from the "PORT <n>" line; throws when none comes within 20 s.
  int Port();
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  int port_ = 0;
};

// A new empty folder under the system's temporary folder, removed with all
// it holds when the process that made it exits normally.
std::string MakeTempDir();
// The lines of a file; none when it does not exist.
std::vector<std::string> ReadLines(const std::string& path);
// A port on 127.0.0.1 that no other test process gets, for peers that need one
// named and for a port that must stay closed (see reserved_port.h).
int PickFreePort();
// Waits (bounded by 20 s) until something accepts connections on 127.0.0.1:port.
bool WaitForListening(int port);
// A peer's record line: tab-separated base64 fields, decoded.
std::vector<std::string> DecodeRecord(const std::string& line);
// The repository's root folder, from OSTREL_TEST_SOURCE_DIR.
std::string SourceDir();
// Waits until file has at least n lines (bounded by 20 s) and returns them.
std::vector<std::string> WaitForLines(const std::string& path, size_t n);

// A listener on 127.0.0.1 whose accept queue is full, so a further
// connection attempt gets no answer and runs into its time-out.
class FullBacklog {
 public:
  FullBacklog();
  ~FullBacklog();
  FullBacklog(const FullBacklog&) = delete;
  FullBacklog& operator=(const FullBacklog&) = delete;
  int Port() const { return port_; }

 private:
  int listen_ = -1;
  int port_ = 0;
  std::vector<int> fillers_;
};

}  // namespace ostrel::testing
