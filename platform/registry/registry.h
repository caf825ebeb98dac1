// Read-only stand-in for the Windows registry.
//
// Each hive is one small text file:
//   current user   $XDG_CONFIG_HOME/ostrel/registry (or ~/.config/ostrel/registry)
//   local machine  /etc/ostrel/registry
// The environment variables OSTREL_REGISTRY_CURRENT_USER and
// OSTREL_REGISTRY_LOCAL_MACHINE, or SetRegistryHivePath(), put a hive elsewhere.
//
// File format, one entry a line:
//   # comment            (also "; comment"); blank lines are ignored
//   [Software\varnek\Ostrel\Settings]    a key, its full path
//   AppPath=/opt/ostrel                  a string value (REG_SZ), taken verbatim
//   Home:expand_sz=$HOME/x               a typed value: sz, expand_sz, dword, qword, binary
// Key paths and value names match without regard to ASCII case. A value line
// outside a key or a line of no known form makes the hive unreadable.
//
// OSTREL_APPPATH, when set, is the current user's "AppPath" under
// "Software\varnek\Ostrel\Settings", ahead of the hive file.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ostrel::platform {

enum class RegistryHive { kCurrentUser, kLocalMachine };

// A hive that cannot be read or parsed, or a value of a non-string type.
class RegistryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The text of a string value (sz or expand_sz, the latter not expanded);
// nullopt when the hive file, the key or the value is missing. Throws
// RegistryError as described above. Never writes.
std::optional<std::string> ReadRegistryString(RegistryHive hive, std::string_view key,
                                              std::string_view value_name);

// The file that holds a hive at this moment.
std::string RegistryHivePath(RegistryHive hive);

// Points a hive at another file; an empty path restores the usual place.
// Meant for tests; thread-safe.
void SetRegistryHivePath(RegistryHive hive, std::string path);

}  // namespace ostrel::platform
