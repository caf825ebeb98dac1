// A service run through the local control back-end by a test. Whatever the
// test left running is ended when the guard goes (also after a failed
// assertion returned early): SIGTERM, then SIGKILL when it has not ended
// within the watchdog; and when the test failed, the tail of the service's
// system log and its captured stdout/stderr are printed.
#pragma once

#include <signal.h>

#include <filesystem>
#include <string>
#include <utility>

#include "platform/svcctl/local_service_control.h"
#include "tests/platform_service/test_support.h"
#include "tests/service/failure_output.h"

namespace ostrel::test {

class LocalServiceGuard {
 public:
  LocalServiceGuard(platform::LocalServiceControl& control, std::string name,
                    std::filesystem::path log_dir)
      : control_(control), name_(std::move(name)), log_dir_(std::move(log_dir)) {}
  ~LocalServiceGuard() {
    if (auto pid = control_.RunningPid(name_)) {
      ::kill(*pid, SIGTERM);
      if (!WaitUntil([&] { return !Running(); })) {
        ::kill(*pid, SIGKILL);
        WaitUntil([&] { return !Running(); });
      }
    }
    auto files = SystemLogFiles(log_dir_);
    files.push_back(control_.OutputPath(name_));
    PrintOnFailure("the service " + name_, files);
  }
  LocalServiceGuard(const LocalServiceGuard&) = delete;
  LocalServiceGuard& operator=(const LocalServiceGuard&) = delete;

 private:
  bool Running() { return control_.Query(name_) == platform::ServiceState::kRunning; }

  platform::LocalServiceControl& control_;
  std::string name_;
  std::filesystem::path log_dir_;
};

}  // namespace ostrel::test
