// OstrelService (the build with a short start-up step) run in the foreground
// for a collector folder, as systemd runs it; the test signals it and waits
// for its end. The destructor kills a process that is still running and,
// when the test failed, prints the tail of its system log and of its
// stdout/stderr (<app>/service.out).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/service/failure_output.h"

extern char** environ;

namespace ostrel::test {

class ServiceProcess {
 public:
  // `launcher`, when given, runs the program as its last argument (a shell
  // that sets limits, then execs it).
  ServiceProcess(const std::string& program, const std::filesystem::path& app,
                 std::vector<std::string> launcher = {})
      : app_(app) {
    ::setenv("OSTREL_APPPATH", app.c_str(), 1);
    std::vector<std::string> argv = std::move(launcher);
    argv.push_back(program);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, (app / "service.out").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    if (::posix_spawn(&pid_, args[0], &fa, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::unsetenv("OSTREL_APPPATH");
  }
  ~ServiceProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    auto files = SystemLogFiles(app_ / "log");
    files.push_back(app_ / "service.out");
    PrintOnFailure("the service", files);
  }
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  bool Started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  void Signal(int sig) const {
    if (pid_ > 0) ::kill(pid_, sig);
  }
  bool Running() {
    if (pid_ <= 0) return false;
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == 0) return true;
    if (r < 0) {
      pid_ = -1;
      exit_code_ = -1;
      return false;
    }
    Ended(status);
    return false;
  }
  // The exit code (128 + signal when a signal ended it) once the process has
  // ended within `limit`; nothing when it still runs (a watchdog, not a speed
  // check).
  std::optional<int> WaitExit(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (Running()) {
      if (std::chrono::steady_clock::now() > end) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return exit_code_;
  }

 private:
  void Ended(int status) {
    pid_ = -1;
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  std::filesystem::path app_;
  pid_t pid_ = -1;
  std::optional<int> exit_code_;
};

}  // namespace ostrel::test
