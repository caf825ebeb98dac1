/*
 * Runs a service program: the switches pick install or uninstall through a ServiceControl made by
 * the factory, and otherwise Run executes the module. The main thread runs the message loop while
 * a service thread takes the stop signals with sigwait. When the service thread ends, it posts
 * kMsgServiceStopped to a host message window, whose handler quits the loop. The main thread then
 * wakes that thread with kWakeSignal, joins it and destroys the module, and only after that
 * releases the running lock.
 */
#include "platform/svchost/service_host.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "platform/msgwin/msgwin.h"
#include "platform/svcctl/local_service_control.h"
#include "platform/svchost/service_switches.h"

namespace ostrel::platform {
namespace {

// Posted by the service thread when it ends; the host window's handler turns it into the quit
// message.
constexpr std::uint32_t kMsgServiceStopped = kMsgUser + 0x3F0;
// Sent by the main thread only to end the service thread's sigwait; it is in the blocked stop set,
// so sigwait takes it instead of a handler.
constexpr int kWakeSignal = SIGUSR1;

// Dispatches until the quit message; escaped exceptions go to the module.
int MessageLoop(ServiceModule& module) {
  for (;;) {
    WindowMessage msg;
    const int r = GetWindowMessage(msg);
    // The quit message carries the exit code in wparam.
    if (r == 0) return static_cast<int>(msg.wparam);
    // A failed get ends the loop with exit code 1.
    if (r < 0) return 1;
    try {
      DispatchWindowMessage(msg);
    } catch (const std::exception& e) {
      // OnException is guarded too, so nothing it throws can end the loop.
      try {
        module.OnException(e);
      } catch (...) {
      }
    } catch (...) {
      try {
        module.OnException(std::runtime_error("Unknown exception."));
      } catch (...) {
      }
    }
  }
}

}  // namespace

ServiceHost::ServiceHost(std::string name, std::string display_name, ControlFactory control)
    : name_(std::move(name)),
      display_name_(std::move(display_name)),
      control_(std::move(control)) {}

int ServiceHost::Main(int argc, const char* const* argv, const ModuleFactory& create) {
  const ServiceSwitches s = ParseServiceSwitches(argc, argv);
  if (s.install) return Install(s.silent);
  if (s.uninstall) return Uninstall(s.silent);
  return Run(create);
}

int ServiceHost::Install(bool silent) {
  std::error_code ec;
  // The program's own path comes from the /proc link; if it cannot be read, the install reports
  // failure and the control layer is never called.
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  bool ok = false;
  if (!ec) {
    std::unique_ptr<ServiceControl> control = control_();
    // The description has to be set on the control object before Install, which takes only the
    // name, display name and path.
    control->Description = description_;
    ok = control->Install(name_, display_name_, self.string());
  }
  if (!silent) {
    if (ok)
      std::printf("Service %s installed successfully.\n", name_.c_str());
    else
      std::fprintf(stderr, "Service %s could not be installed.\n", name_.c_str());
  }
  return ok ? 0 : 1;
}

int ServiceHost::Uninstall(bool silent) {
  const bool ok = control_()->Remove(name_);
  if (!silent) {
    if (ok)
      std::printf("Service %s uninstalled successfully.\n", name_.c_str());
    else
      std::fprintf(stderr, "Service %s could not be uninstalled.\n", name_.c_str());
  }
  return ok ? 0 : 1;
}

int ServiceHost::Run(const ModuleFactory& create) {
  ::signal(SIGPIPE, SIG_IGN);
  // Blocked before any thread exists, so only the service thread takes them.
  sigset_t stop_set, old_set;
  sigemptyset(&stop_set);
  sigaddset(&stop_set, SIGTERM);
  sigaddset(&stop_set, SIGINT);
  sigaddset(&stop_set, SIGHUP);
  sigaddset(&stop_set, kWakeSignal);
  // The mask covers this thread and is inherited by threads created later, so the service thread
  // starts with them blocked; old_set restores the mask at the end.
  pthread_sigmask(SIG_BLOCK, &stop_set, &old_set);

  // Declared first, released last: while it is held the service runs.
  auto running_lock = RunningServiceLock::Acquire(name_);
  int code = 0;
  {
    std::unique_ptr<ServiceModule> module;
    try {
      module = create();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      code = 1;
    }
    if (module) {
      MessageWindow host([](WindowMessage& m) -> std::intptr_t {
        if (m.message == kMsgServiceStopped) PostQuitMessage(0);
        return 0;
      });
      const WindowHandle host_window = host.handle();
      // Tells the service thread that the loop has ended, so the next signal it takes makes it
      // return instead of calling OnStop.
      std::atomic<bool> leaving{false};
      ServiceModule& mod = *module;
      std::thread service([&mod, &leaving, &stop_set, host_window] {
        bool started = false;
        try {
          started = mod.OnStart();
        } catch (...) {
        }
        // A false or throwing OnStart skips the wait and posts the stopped message at once, which
        // ends the loop.
        while (started) {
          int sig = 0;
          // Once leaving is set, the loop is over and nothing waits for the post, so the thread
          // just returns.
          if (sigwait(&stop_set, &sig) != 0 || leaving.load()) return;
          if (sig == kWakeSignal) continue;
          if (sig == SIGHUP) {
            try {
              mod.OnHangup();
            } catch (...) {
            }
            continue;
          }
          bool stopped = false;
          try {
            stopped = mod.OnStop();
          } catch (...) {
          }
          // A throwing OnStop counts as a refusal: the thread waits for the next signal.
          if (stopped) break;
        }
        PostWindowMessage(host_window, kMsgServiceStopped, 0, 0);
      });
      code = MessageLoop(mod);
      // Stored before the signal is sent, so the woken sigwait sees it.
      leaving.store(true);
      pthread_kill(service.native_handle(), kWakeSignal);
      service.join();
      // The module is destroyed while the running lock is still held.
      module.reset();
    }
  }
  running_lock.reset();
  // Stop requests that came while stopping are answered by this end.
  const timespec now{0, 0};
  // A zero timeout takes the pending signals without waiting, so they are consumed here instead of
  // being delivered when the old mask is restored.
  while (sigtimedwait(&stop_set, nullptr, &now) > 0) {
  }
  pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
  return code;
}

}  // namespace ostrel::platform
