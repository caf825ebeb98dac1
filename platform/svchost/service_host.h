// Service host: runs a service module as a service or in the foreground.
//
// Main() looks at the switches: INSTALL and UNINSTALL go to the service
// control layer (the program's own path as the binary) and end, reporting
// on stdout/stderr unless SILENT. Otherwise the module runs:
//  - SIGPIPE is ignored; SIGTERM and SIGINT are the stop request. SIGHUP
//    never ends the service: it calls OnHangup on the service thread (the
//    log-rotation convention: close the log files so the next lines open
//    them afresh).
//  - The module is created on the main thread, which then runs the message
//    loop (timers, posted notifications); an exception that escapes a
//    dispatched message goes to the module's OnException.
//  - A service thread calls OnStart, then waits for the stop request and
//    calls OnStop; when OnStop accepts, the main loop ends. A refused stop
//    waits for the next request.
//  - After the loop the module is destroyed on the main thread, and only
//    then is the running lock released: the service counts as stopped once
//    it has finished stopping.
// Started by hand this runs the same way in the foreground (terminal,
// supervisor, systemd Type=simple).
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "platform/svcctl/service_control.h"

namespace ostrel::platform {

class ServiceModule {
 public:
  virtual ~ServiceModule() = default;
  // Service thread. Return false to refuse the request.
  virtual bool OnStart() = 0;
  virtual bool OnStop() = 0;
  // Service thread, for each SIGHUP.
  virtual void OnHangup() {}
  // Main thread: an exception escaped a dispatched message.
  virtual void OnException(const std::exception& e) = 0;
};

class ServiceHost {
 public:
  using ModuleFactory = std::function<std::unique_ptr<ServiceModule>()>;
  using ControlFactory = std::function<std::unique_ptr<ServiceControl>()>;

  ServiceHost(std::string name, std::string display_name,
              ControlFactory control = MakeServiceControl);

  // What the service is, in one line, given to the control layer at INSTALL.
  void SetDescription(std::string description) { description_ = std::move(description); }

  // The program's whole life; returns the exit code.
  int Main(int argc, const char* const* argv, const ModuleFactory& create);
  // Runs the module until it has stopped (no switches).
  int Run(const ModuleFactory& create);

 private:
  int Install(bool silent);
  int Uninstall(bool silent);

  std::string name_;
  std::string display_name_;
  std::string description_;
  ControlFactory control_;
};

}  // namespace ostrel::platform
