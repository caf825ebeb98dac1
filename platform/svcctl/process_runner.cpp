/*
 * Starts helper programs in two ways and reads process start times from /proc. RunProgram uses
 * posix_spawn with the standard streams on /dev/null and the child in its own process group. It
 * polls waitpid every 2 ms until a deadline, then kills the whole group. SpawnDetached
 * double-forks. The middle child calls setsid, forks the service, sends its pid through one pipe
 * and exits. If exec fails, the service sends its errno through a second pipe. The parent reaps
 * the middle child and reads both pipes to learn the pid and whether exec succeeded.
 */
#include "platform/svcctl/process_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace ostrel::platform {
namespace {

// The pointers refer into v's buffers, so v must outlive the result unchanged. The trailing
// nullptr ends the list as exec expects.
std::vector<char*> CStrings(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Accumulates partial reads and retries on EINTR. It returns false on an error or on end of file
// before len bytes arrive.
bool ReadAll(int fd, void* buf, size_t len) {
  auto* p = static_cast<char*>(buf);
  while (len > 0) {
    ssize_t n = ::read(fd, p, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

int RunProgram(const std::vector<std::string>& argv_in, int timeout_ms) {
  if (argv_in.empty()) return -1;
  // CStrings needs mutable strings, hence the copy.
  std::vector<std::string> args = argv_in;
  auto argv = CStrings(args);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  for (int fd = 0; fd <= 2; ++fd)
    posix_spawn_file_actions_addopen(&fa, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  // Its own process group, so a time-out kills whatever it started too.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Process group 0 means the child's own pid, so kill(-pid) reaches it and every descendant still
  // in that group.
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = -1;
  // posix_spawnp searches PATH; a name holding '/' is used as given.
  int rc = args[0].find('/') == std::string::npos
               ? ::posix_spawnp(&pid, argv[0], &fa, &attr, argv.data(), environ)
               : ::posix_spawn(&pid, argv[0], &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return -1;

  // With timeout_ms of 0 or less, the deadline has already passed. A program not yet exited at the
  // first poll is killed.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    // EINTR simply retries. Any other waitpid error gives up without killing.
    if (r < 0 && errno != EINTR) return -1;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(-pid, SIGKILL);
      // The killed child is reaped so it does not stay a zombie.
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // exit(3) gives 3; death by a signal gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

pid_t SpawnDetached(const std::string& program, int keep_fd,
                    const std::vector<std::string>& extra_env, const std::string& output) {
  // Everything the children use is made before fork: after it only
  // async-signal-safe calls are allowed.
  std::string prog = program;
  char* argv[] = {prog.data(), nullptr};
  // For "/opt/x/bin/svc" this gives "/opt/x/bin/". With no '/', npos + 1 is 0, the result is
  // empty, and the folder becomes "/".
  std::string folder = prog.substr(0, prog.find_last_of('/') + 1);
  if (folder.empty()) folder = "/";
  std::vector<std::string> env_strings;
  for (char** e = environ; *e; ++e) env_strings.emplace_back(*e);
  for (const auto& e : extra_env) env_strings.push_back(e);
  auto envp = CStrings(env_strings);

  // dup2 clears close-on-exec on descriptors 0 to 2, so this descriptor reaches the program only
  // as stdin.
  int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devnull < 0) return -1;
  // What the program says is kept, so a failing start can be looked into.
  int out = output.empty()
                ? -1
                : ::open(output.c_str(),
                         O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  // A duplicate of devnull is used so out can be closed on its own.
  if (out < 0) out = ::fcntl(devnull, F_DUPFD_CLOEXEC, 0);
  if (out < 0) {
    ::close(devnull);
    return -1;
  }
  // Both pipes are close-on-exec. A successful exec closes the service's write end of err_pipe,
  // and the parent sees end of file.
  int pid_pipe[2], err_pipe[2];
  if (::pipe2(pid_pipe, O_CLOEXEC) != 0) {
    ::close(devnull);
    ::close(out);
    return -1;
  }
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    ::close(devnull);
    ::close(out);
    ::close(pid_pipe[0]);
    ::close(pid_pipe[1]);
    return -1;
  }

  // When fork fails, middle is negative, the waits are skipped and -1 is returned.
  pid_t middle = ::fork();
  if (middle == 0) {
    ::setsid();
    // If this fork fails, -1 is sent through the pipe, and the parent's service > 0 test rejects
    // it.
    pid_t service = ::fork();
    if (service == 0) {
      // The program starts in its own folder, or in "/" when that chdir fails.
      if (::chdir(folder.c_str()) != 0 && ::chdir("/") != 0) _exit(127);
      ::dup2(devnull, 0);
      ::dup2(out, 1);
      ::dup2(out, 2);
      // Clearing close-on-exec keeps the handed descriptor, and any lock on it, open across exec.
      if (keep_fd >= 0) ::fcntl(keep_fd, F_SETFD, 0);
      // The signal mask survives exec, so every signal is unblocked first.
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::execve(argv[0], argv, envp.data());
      int err = errno;
      if (keep_fd >= 0) ::close(keep_fd);  // gives a lock back before the caller hears of it
      [[maybe_unused]] auto n = ::write(err_pipe[1], &err, sizeof err);
      _exit(127);
    }
    [[maybe_unused]] auto n = ::write(pid_pipe[1], &service, sizeof service);
    // The service is orphaned and re-parented, so the caller never has to reap it.
    _exit(0);
  }
  ::close(pid_pipe[1]);
  ::close(err_pipe[1]);
  ::close(devnull);
  ::close(out);
  // The parent closed its write ends above. Reading err_pipe therefore ends once the middle child
  // is gone and the service has either exec'ed or written an errno.
  pid_t service = -1;
  if (middle > 0) {
    while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
    }
    // After the middle child is reaped, its pid write has already happened, or it never will.
    if (!ReadAll(pid_pipe[0], &service, sizeof service)) service = -1;
    int err = 0;
    // End of file without a number: the exec succeeded.
    if (service > 0 && ReadAll(err_pipe[0], &err, sizeof err)) service = -1;
  }
  ::close(pid_pipe[0]);
  ::close(err_pipe[0]);
  return service;
}

// For "1234 (a b) S 1 ...", the text after ") " begins at field 3. The loop reads fields 3 through
// 22, leaving field 22 in field. A pid of 0 or less, or no such process, gives 0.
unsigned long long ProcessStartTime(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (pid <= 0 || !std::getline(in, line)) return 0;
  // The command name may hold blanks and parentheses: fields count from the last ')'.
  auto close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(line.substr(close + 2));
  std::string field;
  for (int i = 3; i <= 22; ++i) {
    if (!(fields >> field)) return 0;
  }
  return std::stoull(field);
}

}  // namespace ostrel::platform
