// A stand-in service program for the control tests: holds the running lock,
// notes how it was started, and ends on SIGTERM (or after a minute, so a
// failed test never leaves it behind). It says a line on stdout and one on
// stderr.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/svcctl/local_service_control.h"

int main(int argc, char**) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigprocmask(SIG_BLOCK, &set, nullptr);
  const char* name = std::getenv("PROBE_NAME");
  auto lock = ostrel::platform::RunningServiceLock::Acquire(name ? name : "Probe");
  const std::filesystem::path out = std::getenv("PROBE_OUT") ? std::getenv("PROBE_OUT") : "/tmp";
  {
    std::ofstream f(out / "started.tmp");
    f << argc << " " << std::filesystem::current_path().string() << " " << (lock ? 1 : 0) << " "
      << ::getpid() << "\n";
  }
  // Unbuffered and before "started", so the output file holds both once the test looks.
  std::fprintf(stdout, "probe %d on stdout\n", static_cast<int>(::getpid()));
  std::fflush(stdout);
  std::fprintf(stderr, "probe %d on stderr\n", static_cast<int>(::getpid()));
  std::filesystem::rename(out / "started.tmp", out / "started");
  timespec limit{60, 0};
  siginfo_t info;
  const bool asked = sigtimedwait(&set, &info, &limit) == SIGTERM;
  std::ofstream(out / "stopped") << (asked ? "SIGTERM" : "timeout") << "\n";
  return 0;
}
