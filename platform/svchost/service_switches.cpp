/*
 * Scans every argument after the program name for the three switches. Null entries are skipped and
 * repeated switches change nothing; INSTALL then clears UNINSTALL.
 */
#include "platform/svchost/service_switches.h"

#include <strings.h>

namespace ostrel::platform {
namespace {

bool IsSwitch(const char* arg, const char* word) {
  // The whole rest of the argument is compared without regard to case, so "-installx" does not
  // match.
  return (arg[0] == '/' || arg[0] == '-') && ::strcasecmp(arg + 1, word) == 0;
}

}  // namespace

ServiceSwitches ParseServiceSwitches(int argc, const char* const* argv) {
  ServiceSwitches s;
  for (int i = 1; i < argc; ++i) {
    if (!argv[i]) continue;
    s.install |= IsSwitch(argv[i], "INSTALL");
    s.uninstall |= IsSwitch(argv[i], "UNINSTALL");
    s.silent |= IsSwitch(argv[i], "SILENT");
  }
  if (s.install) s.uninstall = false;
  return s;
}

}  // namespace ostrel::platform
