/*
 * Runs a real snmptrapd as a child process for the tests. The constructor makes a temporary folder
 * and calls Start up to three times. Start writes the configuration, spawns the daemon with its
 * standard output and error on one pipe, and waits for its banner. Stop ends the child and closes
 * the pipe. WaitForLine splits what ReadSome reads into lines_, which lasts across calls, so a
 * later wait also sees lines logged before it.
 */
#include "tests/snmp/snmptrapd_peer.h"

#include "tests/snmp/udp_probe.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

extern char** environ;

namespace ostrel::snmp::test {

SnmptrapdPeer::SnmptrapdPeer(const std::string& config) {
  if (!std::filesystem::exists("/usr/sbin/snmptrapd") &&
      !std::filesystem::exists("/usr/bin/snmptrapd")) {
    throw std::runtime_error("snmptrapd is not installed (Debian package snmptrapd)");
  }
  char pattern[] = "/tmp/ostrel-snmptrapd-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = pattern;
  // Each attempt calls Start, which takes a fresh port, and Stop clears the failed child before
  // the next try.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (Start(config)) return;
    Stop();
  }
  // lines_ is never cleared between attempts, so the error text holds the output of every failed
  // start.
  std::string output;
  for (const std::string& line : lines_) output += line + "\n";
  std::filesystem::remove_all(dir_);
  throw std::runtime_error("snmptrapd did not start:\n" + output);
}

SnmptrapdPeer::~SnmptrapdPeer() {
  Stop();
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

bool SnmptrapdPeer::Start(const std::string& config) {
  const std::string conf_path = dir_ + "/snmptrapd.conf";
  std::ofstream(conf_path) << config;
  std::filesystem::create_directories(dir_ + "/persist");
  port_ = FreeUdpPort();

  int pipe_fds[2];
  // O_CLOEXEC keeps the parent's pipe ends out of the child, which gets only the dup2 copies as
  // descriptors 1 and 2; with the write end also closed in the parent, read sees end of file once
  // the daemon exits.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);

  // The child gets only these variables, with nothing inherited from this process, so it reads our
  // configuration and persistent folder and not the system's.
  std::vector<std::string> env_strings = {"SNMP_PERSISTENT_DIR=" + dir_ + "/persist",
                                          "SNMPCONFPATH=" + dir_, "MIBS=", "MIBDIRS=" + dir_,
                                          "PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
  // stdbuf makes the daemon's output line-buffered, so each log line reaches the pipe as it is
  // written. The format's two-character "\n" escape is turned into a real newline.
  std::vector<std::string> arg_strings = {
      "stdbuf",
      "-oL",
      "-eL",
      "snmptrapd",
      "-f",
      "-Lo",
      "-C",
      "-c",
      conf_path,
      "-On",
      "-n",
      "-F",
      std::string(kFormat).replace(std::string(kFormat).find("\\n"), 2, "\n"),
      "udp:127.0.0.1:" + std::to_string(port_)};
  std::vector<char*> argv;
  for (std::string& s : arg_strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  const int rc = posix_spawnp(&pid_, "stdbuf", &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  if (rc != 0) {
    close(pipe_fds[0]);
    pid_ = -1;
    // A failure to spawn throws at once and is not retried; a daemon that starts but never prints
    // its banner returns false and is retried.
    throw std::runtime_error("cannot run snmptrapd (is the snmptrapd package installed?)");
  }
  out_fd_ = pipe_fds[0];
  // The version banner is logged once the daemon listens.
  return WaitForLine([](const std::string& line) { return line.rfind("NET-SNMP version", 0) == 0; },
                     std::chrono::seconds(20))
      .has_value();
}

void SnmptrapdPeer::Stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    // Polls up to 100 times, 20 ms apart, about two seconds, before SIGKILL.
    for (int i = 0; i < 100; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      usleep(20000);
    }
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  if (out_fd_ >= 0) close(out_fd_);
  out_fd_ = -1;
}

bool SnmptrapdPeer::ReadSome(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0 || out_fd_ < 0) return false;
  pollfd pfd{out_fd_, POLLIN, 0};
  if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0) return false;
  char buffer[4096];
  const ssize_t n = read(out_fd_, buffer, sizeof buffer);
  // Zero means end of file, which happens after the daemon exits, so WaitForLine then returns
  // nothing.
  if (n <= 0) return false;
  pending_.append(buffer, static_cast<std::size_t>(n));
  return true;
}

std::optional<std::string> SnmptrapdPeer::WaitForLine(
    const std::function<bool(const std::string&)>& match, std::chrono::seconds watchdog) {
  const auto deadline = std::chrono::steady_clock::now() + watchdog;
  // Starts at zero, so lines from earlier calls are matched again, and the same line can be
  // returned twice.
  std::size_t checked = 0;
  for (;;) {
    // A trailing partial line stays in pending_ until its newline arrives.
    for (std::size_t eol; (eol = pending_.find('\n')) != std::string::npos;) {
      lines_.push_back(pending_.substr(0, eol));
      pending_.erase(0, eol + 1);
    }
    for (; checked < lines_.size(); ++checked) {
      if (match(lines_[checked])) return lines_[checked];
    }
    if (!ReadSome(deadline)) return std::nullopt;
  }
}

}  // namespace ostrel::snmp::test
