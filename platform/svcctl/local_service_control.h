// Local back-end: a registry folder of services and detached processes.
//
// The registry folder (default /var/lib/ostrel/services) must belong to the
// effective user (root in production) with no access for anyone else (mode
// 0700); it is created so when missing, and every operation fails when it
// is not so, because whoever can write it chooses what Start runs. Each
// service is a sub-folder holding its binary path, display name, a lock
// file, the pid file and "output": what the process last started wrote to
// stdout and stderr (made afresh at each start, mode 0600).
//
// A running service holds an exclusive lock on its lock file: Start takes
// it and hands it to the new process (OSTREL_SERVICE_LOCK_FD), so the
// service is "running" exactly while that process lives. Stop sends
// SIGTERM only to the process recorded at start, checked by pid, start
// time, program and the held lock. Remove of a running service marks it
// for deletion; it is deleted once it has stopped, and cannot be started
// meanwhile.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/svcctl/service_control.h"

namespace ostrel::platform {

inline constexpr const char* kDefaultServiceRegistry = "/var/lib/ostrel/services";
inline constexpr const char* kServiceOutputFile = "output";

class LocalServiceControl final : public ServiceControl {
 public:
  explicit LocalServiceControl(std::filesystem::path root = kDefaultServiceRegistry);

  bool Install(const std::string& name, const std::string& display_name,
               const std::string& binary_path) override;
  bool Remove(const std::string& name) override;
  bool Start(const std::string& name) override;
  bool Stop(const std::string& name) override;
  ServiceState Query(const std::string& name) override;

  // The pid recorded for a running service, if any.
  std::optional<pid_t> RunningPid(const std::string& name);
  // Where the last started process's stdout and stderr went.
  std::filesystem::path OutputPath(const std::string& name) const {
    return Dir(name) / kServiceOutputFile;
  }

 private:
  bool RootIsSafe(bool create);
  std::filesystem::path Dir(const std::string& name) const { return root_ / name; }
  bool Installed(const std::string& name);  // purges a pending deletion first
  bool LockHeld(const std::string& name);

  std::filesystem::path root_;
};

// The running service's side: holds the lock while the process runs.
//
// Acquire() adopts the lock handed over by Start, or, when the service was
// started by hand and is installed in the local registry, takes the lock
// itself and records its pid. Destroying it releases the lock and deletes
// the service when it was marked for deletion. Keep it until the very end
// of stopping: while it lives, the service reports itself running.
class RunningServiceLock {
 public:
  static std::optional<RunningServiceLock> Acquire(const std::string& name);
  RunningServiceLock(RunningServiceLock&& other) noexcept;
  RunningServiceLock& operator=(RunningServiceLock&&) = delete;
  ~RunningServiceLock();

 private:
  RunningServiceLock(int fd, std::filesystem::path dir) : fd_(fd), dir_(std::move(dir)) {}
  int fd_;
  std::filesystem::path dir_;
};

}  // namespace ostrel::platform
