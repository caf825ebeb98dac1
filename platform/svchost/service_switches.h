// The service program's command-line switches.
//
// INSTALL registers the service and ends, UNINSTALL removes it, SILENT
// keeps either quiet. A switch is "/" or "-" followed by the word, in any
// case; other arguments are ignored. INSTALL wins over UNINSTALL.
#pragma once

namespace ostrel::platform {

struct ServiceSwitches {
  bool install = false;
  bool uninstall = false;
  bool silent = false;
};

ServiceSwitches ParseServiceSwitches(int argc, const char* const* argv);

}  // namespace ostrel::platform
