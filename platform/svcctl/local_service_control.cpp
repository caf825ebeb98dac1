/*
 * Runs services without systemd, as sub-folders of a private registry folder, each guarded by an
 * advisory flock on its lock file. Install builds a hidden temporary folder and renames it into
 * place. Start takes the lock, spawns the program detached with the lock descriptor inherited, and
 * records its pid and start time. Query and RunningPid treat a held lock as "running", and Stop
 * signals only a pid that passes every check. Remove deletes the folder, or marks a running
 * service delete-pending. The pending folder is purged later, either by the next Installed call
 * that finds the lock free or by the RunningServiceLock destructor inside the service.
 */
#include "platform/svcctl/local_service_control.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/svcctl/process_runner.h"

namespace ostrel::platform {
namespace fs = std::filesystem;
namespace {

constexpr const char* kBinaryFile = "binary";
constexpr const char* kDisplayFile = "display";
constexpr const char* kLockFile = "lock";
constexpr const char* kPidFile = "pid";
constexpr const char* kDeletePendingFile = "delete-pending";

// lstat makes a symlink fail the S_ISDIR test. Mode 0750 gives 0750 & 077 = 050, which is
// non-zero, so the folder is rejected.
bool PrivateFolderOfMine(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 077) == 0;
}

// Content goes to "<p>.new" and is renamed over p, so a reader sees either the old file or the new
// one whole. The result is false when the flush or the rename fails.
bool WriteFile(const fs::path& p, const std::string& text) {
  const fs::path tmp = p.string() + ".new";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) return false;
  }
  std::error_code ec;
  fs::rename(tmp, p, ec);
  return !ec;
}

// A missing or unreadable file yields an empty string.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes "<pid> <start time>\n", the two numbers RunningPid parses back.
bool WritePidFile(const fs::path& dir, pid_t pid) {
  return WriteFile(dir / kPidFile,
                   std::to_string(pid) + " " + std::to_string(ProcessStartTime(pid)) + "\n");
}

// The kernel appends " (deleted)" to the link once the binary file has been removed or replaced.
// Stripping it lets the comparison with the recorded path still match. The result is empty when
// the link cannot be read.
std::string ExeOf(pid_t pid) {
  std::error_code ec;
  std::string exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
  const std::string deleted = " (deleted)";
  if (exe.size() > deleted.size() && exe.ends_with(deleted))
    exe.resize(exe.size() - deleted.size());
  return exe;
}

// The service process finds its registry here; Start passes its own root through this variable.
fs::path RegistryRoot() {
  const char* env = std::getenv("OSTREL_SERVICE_REGISTRY");
  return env && *env ? fs::path(env) : fs::path(kDefaultServiceRegistry);
}

}  // namespace

// "a.b" and "svc-1" pass. ".x" fails the final check, and "a/b" fails the character test.
bool ValidServiceName(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.size() > 200) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return name[0] != '.';
}

LocalServiceControl::LocalServiceControl(fs::path root) : root_(std::move(root)) {}

// mkdir's mode is reduced by the umask, so a folder created here is chmod'ed to 0700 afterwards.
// An existing folder is only checked, never changed.
bool LocalServiceControl::RootIsSafe(bool create) {
  if (create && ::mkdir(root_.c_str(), 0700) == 0) ::chmod(root_.c_str(), 0700);
  return PrivateFolderOfMine(root_);
}

// Another open file description holding the lock makes the non-blocking attempt fail with
// EWOULDBLOCK. A missing lock file counts as not held.
bool LocalServiceControl::LockHeld(const std::string& name) {
  int fd = ::open((Dir(name) / kLockFile).c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);  // also drops the lock if it was taken here
  return held;
}

// Beyond the checks, a delete-pending service whose lock is free is deleted here. Every operation
// that calls this may therefore finish an earlier Remove.
bool LocalServiceControl::Installed(const std::string& name) {
  if (!ValidServiceName(name) || !RootIsSafe(false)) return false;
  const fs::path dir = Dir(name);
  if (!PrivateFolderOfMine(dir) || !fs::exists(dir / kBinaryFile)) return false;
  if (fs::exists(dir / kDeletePendingFile) && !LockHeld(name)) {
    std::error_code ec;
    fs::remove_all(dir, ec);
    return false;
  }
  return true;
}

// A relative binary path is refused, as is any byte below 0x20 in the path or the display name.
bool LocalServiceControl::Install(const std::string& name, const std::string& display_name,
                                  const std::string& binary_path) {
  if (!ValidServiceName(name) || !RootIsSafe(true)) return false;
  if (binary_path.empty() || binary_path[0] != '/') return false;
  for (char c : binary_path + display_name)
    if (static_cast<unsigned char>(c) < 0x20) return false;
  // The plain existence test also refuses a folder that Installed does not accept, such as one
  // lacking its binary file, so nothing is overwritten.
  if (Installed(name) || fs::exists(Dir(name))) return false;

  // Built beside and renamed into place, so a service is there whole or not at all.
  std::string tmpl = (root_ / ("." + name + ".XXXXXX")).string();
  // mkdtemp makes a 0700 folder with a unique suffix. Its leading '.' is refused by
  // ValidServiceName, so no service name can ever refer to it.
  if (!::mkdtemp(tmpl.data())) return false;
  const fs::path tmp = tmpl;
  // The lock file is made now, because LockHeld and RunningServiceLock open it without O_CREAT.
  int lock = ::open((tmp / kLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  bool ok = lock >= 0 && WriteFile(tmp / kBinaryFile, binary_path) &&
            WriteFile(tmp / kDisplayFile, display_name);
  if (lock >= 0) ::close(lock);
  std::error_code ec;
  if (ok) {
    // Any failure, whether in the writes or in this rename, removes the temporary folder.
    fs::rename(tmp, Dir(name), ec);
    ok = !ec;
  }
  if (!ok) fs::remove_all(tmp, ec);
  return ok;
}

bool LocalServiceControl::Remove(const std::string& name) {
  if (!Installed(name)) return false;
  // For a running service only the marker is written. The folder goes when that process's
  // RunningServiceLock is destroyed, or at a later Installed call once the lock is free.
  if (LockHeld(name)) return WriteFile(Dir(name) / kDeletePendingFile, "");
  std::error_code ec;
  fs::remove_all(Dir(name), ec);
  return !ec;
}

bool LocalServiceControl::Start(const std::string& name) {
  // Installed still returns true while a pending service runs, so the marker is checked again
  // here.
  if (!Installed(name) || fs::exists(Dir(name) / kDeletePendingFile)) return false;
  const fs::path dir = Dir(name);
  int lock = ::open((dir / kLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0) return false;
  // The attempt is non-blocking: a lock held by a running instance makes Start fail at once.
  if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
    ::close(lock);  // already running
    return false;
  }
  // The lock descriptor is passed as keep_fd so it survives exec, and its number goes into the
  // environment so RunningServiceLock::Acquire can adopt it. The registry root goes too, so the
  // service finds its own folder.
  const pid_t pid =
      SpawnDetached(ReadFile(dir / kBinaryFile), lock,
                    {"OSTREL_SERVICE_LOCK_FD=" + std::to_string(lock),
                     "OSTREL_SERVICE_NAME=" + name, "OSTREL_SERVICE_REGISTRY=" + root_.string()},
                    (dir / kServiceOutputFile).string());
  // The child's Acquire writes the same pid again, since the grandchild's getpid() equals the pid
  // returned here.
  if (pid > 0) WritePidFile(dir, pid);
  ::close(lock);  // the new process keeps the lock
  return pid > 0;
}

// The pid is returned only when all of these hold: the lock is held, the pid file parses, the
// start time still matches and /proc's exe equals the stored binary. If "1234 5678" was recorded
// but pid 1234 now has start time 9000, the result is nullopt.
std::optional<pid_t> LocalServiceControl::RunningPid(const std::string& name) {
  if (!Installed(name) || !LockHeld(name)) return std::nullopt;
  std::istringstream in(ReadFile(Dir(name) / kPidFile));
  long long pid = 0;
  unsigned long long start = 0;
  // A pid of 0 or less is refused, because kill() with such a value signals process groups.
  if (!(in >> pid >> start) || pid <= 0) return std::nullopt;
  // The recorded process, not a later one with the same pid, running our program.
  if (ProcessStartTime(static_cast<pid_t>(pid)) != start) return std::nullopt;
  std::error_code ec;
  // Symlinks in the stored path are resolved so that it compares with the resolved path /proc
  // reports.
  const auto binary = fs::weakly_canonical(ReadFile(Dir(name) / kBinaryFile), ec);
  if (ec || ExeOf(static_cast<pid_t>(pid)) != binary.string()) return std::nullopt;
  return static_cast<pid_t>(pid);
}

// Succeeds once SIGTERM has been sent; it does not wait for the process to exit.
bool LocalServiceControl::Stop(const std::string& name) {
  auto pid = RunningPid(name);
  return pid && ::kill(*pid, SIGTERM) == 0;
}

// Running means some process holds the lock. Installed may have purged a pending service first,
// which then reports kNotInstalled.
ServiceState LocalServiceControl::Query(const std::string& name) {
  if (!Installed(name)) return ServiceState::kNotInstalled;
  return LockHeld(name) ? ServiceState::kRunning : ServiceState::kStopped;
}

std::optional<RunningServiceLock> RunningServiceLock::Acquire(const std::string& name) {
  if (!ValidServiceName(name)) return std::nullopt;
  const fs::path root = RegistryRoot();
  const fs::path dir = root / name;
  // The variable is cleared so programs this service starts do not inherit it. atoi of non-numeric
  // text gives 0, which the fd > 2 test rejects along with the standard streams. Close-on-exec is
  // set again, since SpawnDetached cleared it.
  const char* handed = std::getenv("OSTREL_SERVICE_LOCK_FD");
  if (handed && *handed) {
    int fd = std::atoi(handed);
    ::unsetenv("OSTREL_SERVICE_LOCK_FD");
    if (fd > 2 && ::fcntl(fd, F_SETFD, FD_CLOEXEC) == 0) {
      WritePidFile(dir, ::getpid());
      return RunningServiceLock(fd, dir);
    }
  }
  // Started by hand: hold the lock only for a service installed here.
  if (!PrivateFolderOfMine(root) || !PrivateFolderOfMine(dir) || !fs::exists(dir / kBinaryFile))
    return std::nullopt;
  // No O_CREAT: only a lock file made by Install is accepted.
  int fd = ::open((dir / kLockFile).c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // Fails when another instance already holds the lock.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  WritePidFile(dir, ::getpid());
  return RunningServiceLock(fd, dir);
}

// Setting other.fd_ to -1 leaves only one object to close the lock and purge a pending deletion.
RunningServiceLock::RunningServiceLock(RunningServiceLock&& other) noexcept
    : fd_(other.fd_), dir_(std::move(other.dir_)) {
  other.fd_ = -1;
}

RunningServiceLock::~RunningServiceLock() {
  if (fd_ < 0) return;
  std::error_code ec;
  // Still holding the lock, so nobody starts it while it is deleted.
  if (fs::exists(dir_ / kDeletePendingFile, ec)) fs::remove_all(dir_, ec);
  ::close(fd_);
}

}  // namespace ostrel::platform
