// Real syslog senders for the collector tests: logger (bsdutils) and
// rsyslogd run with a private configuration in a temporary folder, both
// talking to 127.0.0.1 only.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/platform_service/test_support.h"
#include "tests/support/reserved_port.h"

extern char** environ;

namespace ostrel::test {

// A port on 127.0.0.1 for `type` (SOCK_DGRAM or SOCK_STREAM) that a peer or
// program binds later; no other test process gets it (see reserved_port.h).
inline int FreePort(int /*type*/) { return ReservePort(); }

// Whether something listens on TCP 127.0.0.1:port (from /proc/net/tcp).
inline bool TcpPortListening(int port) {
  char want[32];
  std::snprintf(want, sizeof want, "0100007F:%04X 00000000:0000 0A", port);
  std::ifstream in("/proc/net/tcp");
  std::string line;
  while (std::getline(in, line))
    if (line.find(want) != std::string::npos) return true;
  return false;
}

// Runs a program with `input` on its stdin, in folder `cwd` when given; its
// exit status, -1 on failure.
inline int RunWithInput(std::vector<std::string> argv, const std::string& input = "",
                        const std::string& cwd = "") {
  int in[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  if (rc != 0) {
    ::close(in[1]);
    return -1;
  }
  if (!input.empty()) {
    [[maybe_unused]] auto n = ::write(in[1], input.data(), input.size());
  }
  ::close(in[1]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// logger --rfc3164 to 127.0.0.1; each line of `lines` is one message.
inline int Logger(bool tcp, int port, const std::string& tag, const std::string& lines) {
  std::vector<std::string> argv{"logger", "--rfc3164",          "-n", "127.0.0.1",
                                "-P",     std::to_string(port), "-t", tag,
                                "-p",     "local3.warning"};
  argv.push_back(tcp ? "-T" : "-d");
  return RunWithInput(argv, lines);
}

// rsyslogd receiving on a TCP port (so nothing is lost on the way in) and
// forwarding every message over TCP with its default framing; started by the
// constructor, stopped by the destructor.
class Rsyslog {
 public:
  explicit Rsyslog(int tcp_target_port) : input_port_(FreePort(SOCK_STREAM)) {
    std::filesystem::create_directories(dir_.path() / "work");
    std::ofstream(dir_.path() / "rsyslog.conf")
        << "global(workDirectory=\"" << (dir_.path() / "work").string() << "\")\n"
        << "module(load=\"imtcp\")\n"
        << "input(type=\"imtcp\" address=\"127.0.0.1\" port=\"" << input_port_
        << "\" ruleset=\"forward\")\n"
        << "ruleset(name=\"forward\") {\n"
        << "  action(type=\"omfwd\" target=\"127.0.0.1\" port=\"" << tcp_target_port
        << "\" protocol=\"tcp\")\n"
        << "}\n";
    std::vector<std::string> argv{Binary(), "-n",
                                  "-f",     (dir_.path() / "rsyslog.conf").string(),
                                  "-i",     (dir_.path() / "rsyslogd.pid").string()};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, (dir_.path() / "out.txt").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    if (::posix_spawn(&pid_, args[0], &fa, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~Rsyslog() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  }
  Rsyslog(const Rsyslog&) = delete;
  Rsyslog& operator=(const Rsyslog&) = delete;

  static std::string Binary() { return "/usr/sbin/rsyslogd"; }
  bool Started() const { return pid_ > 0; }
  bool Ready() const { return TcpPortListening(input_port_); }
  int InputPort() const { return input_port_; }
  std::string Output() const {
    std::ifstream in(dir_.path() / "out.txt");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  TempDir dir_;
  int input_port_;
  pid_t pid_ = -1;
};

}  // namespace ostrel::test
