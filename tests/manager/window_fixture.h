// A main window over a private installation for the window tests, and the
// small peers they talk to on 127.0.0.1: a datagram sender, a UDP sink that
// records what reaches it, a TCP port that never answers, a closed port,
// and a program run in the background while the window serves.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "manager/windows/form_menu.h"
#include "tests/manager/manager_support.h"
#include "tests/manager/qt_print.h"
#include "tests/support/reserved_port.h"
#include "ui_form_menu.h"

extern char** environ;

namespace ostrel::test {

struct WindowSetup {
  int show_log_item = 100;
  bool listen = true;
  std::string system_lines;                           // more [System] keys, each ending in \r\n
  std::string alarming = "NoConcurrentAlarm=50\r\n";  // the [Alarming] keys
  std::string sections;                               // further sections
};

inline WindowSetup NotListening() {
  WindowSetup setup;
  setup.listen = false;
  return setup;
}

class WindowUnderTest {
 public:
  explicit WindowUnderTest(const WindowSetup& setup = {}) {
    std::ofstream(folder.path() / "conf" / "SysInit.ini")
        << "[System]\r\nInitStart=" << (setup.listen ? 1 : 0)
        << "\r\nSysLogUDPEnable=1\r\nSysLogPort=0\r\nSysLogTCPEnable=0\r\n"
        << "SysLogMessageIPType=1\r\nShowLogItem=" << setup.show_log_item << "\r\n"
        << setup.system_lines << "[SysLog File Backup]\r\nEnable=1\r\n"
        << "[Alarming]\r\n"
        << setup.alarming << setup.sections;
    manager::FormMenuOptions options;
    options.InitIntervalMs = 10;
    options.CloseWaitPollMs = 10;
    options.BindAddress = "127.0.0.1";
    window = std::make_unique<manager::TFormMenu>(log.Make(), options);
    started = ServeUntil([this] { return !window->InitPending(); });
  }
  ~WindowUnderTest() { window.reset(); }

  manager::TFormMenu& form() { return *window; }
  Ui::TFormMenu& ui() { return window->Form(); }
  int UdpPort() const { return window->Collector().IdSyslogServer.BoundPort(); }
  int SysLogRows() { return window->Lists().SysLogRows().Count(); }
  int AlarmRows() { return window->Lists().AlarmRows().Count(); }

  CollectorFolder folder;
  SeamLog log;
  std::unique_ptr<manager::TFormMenu> window;
  bool started = false;
};

inline sockaddr_in Loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// One datagram to 127.0.0.1:port.
inline void SendDatagram(int port, const std::string& bytes) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const sockaddr_in to = Loopback(port);
  [[maybe_unused]] auto n = ::sendto(fd, bytes.data(), bytes.size(), 0,
                                     reinterpret_cast<const sockaddr*>(&to), sizeof to);
  ::close(fd);
}

// A socket bound to a kernel-chosen port of 127.0.0.1; closed when it goes.
class BoundSocket {
 public:
  explicit BoundSocket(int type) : fd_(::socket(AF_INET, type | SOCK_CLOEXEC, 0)) {
    sockaddr_in a = Loopback(0);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~BoundSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  BoundSocket(const BoundSocket&) = delete;
  BoundSocket& operator=(const BoundSocket&) = delete;
  int fd() const { return fd_; }
  int port() const { return port_; }
  void Close() {
    ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
  int port_ = 0;
};

// Datagrams that reach it (the syslog-forward channel's target).
class UdpSink {
 public:
  UdpSink() : socket_(SOCK_DGRAM) { ::fcntl(socket_.fd(), F_SETFL, O_NONBLOCK); }
  int port() const { return socket_.port(); }
  // Everything received so far.
  const std::vector<std::string>& Received() {
    char buf[65536];
    for (;;) {
      const ssize_t n = ::recv(socket_.fd(), buf, sizeof buf, 0);
      if (n < 0) break;
      received_.emplace_back(buf, static_cast<std::size_t>(n));
    }
    return received_;
  }

 private:
  BoundSocket socket_;
  std::vector<std::string> received_;
};

// A TCP port that takes connections (the kernel completes them) and never
// says a word, so a client waits for its read time-out.
class SilentTcpPort {
 public:
  SilentTcpPort() : socket_(SOCK_STREAM) { ::listen(socket_.fd(), 64); }
  int port() const { return socket_.port(); }

 private:
  BoundSocket socket_;
};

// A TCP port nobody listens on: connections are refused at once. No other
// test process gets it, nor a listener on port 0 (see reserved_port.h).
inline int ClosedTcpPort() { return ReservePort(); }

// A program running while the test serves the window; killed and reaped
// when it goes.
class Background {
 public:
  explicit Background(std::vector<std::string> argv, const std::string& stdin_file = "") {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (!stdin_file.empty())
      posix_spawn_file_actions_addopen(&fa, 0, stdin_file.c_str(), O_RDONLY, 0);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    if (::posix_spawnp(&pid_, args[0], &fa, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~Background() {
    if (Running()) {
      ::kill(pid_, SIGKILL);
      while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  bool Started() const { return pid_ > 0; }
  bool Running() {
    if (pid_ <= 0 || ended_) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
    ended_ = true;
    status_ = status;
    return false;
  }
  // The exit status once it has ended by itself; -1 otherwise.
  int ExitStatus() const { return ended_ && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1; }

 private:
  pid_t pid_ = -1;
  bool ended_ = false;
  int status_ = 0;
};

}  // namespace ostrel::test
