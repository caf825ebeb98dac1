/*
 * Looks up one string value in a hive stored as a text file, in the manner of a Windows registry
 * read. The hive's file is chosen in this order: a per-hive override set through
 * SetRegistryHivePath, then an environment variable, then a default under the user's config folder
 * or /etc. ReadRegistryString reads the whole file and walks it line by line, tracking which
 * section it is in. It returns the first line in the wanted key whose name matches. A malformed
 * line met before that match throws, while lines after the match are never examined.
 */
#include "platform/registry/registry.h"

#include <cstdlib>
#include <mutex>
#include <system_error>

#include "platform/fs/whole_file.h"
#include "platform/ini/ini_text.h"

namespace ostrel::platform {
namespace {

constexpr std::string_view kAppPathKey = "Software\\varnek\\Ostrel\\Settings";
constexpr std::string_view kAppPathValue = "AppPath";

std::mutex g_override_mutex;
// Slot 0 is the current user and slot 1 the local machine (see Index); an empty string means no
// override. Guarded by g_override_mutex.
std::string g_override[2];

// Any hive other than kCurrentUser maps to slot 1.
int Index(RegistryHive hive) { return hive == RegistryHive::kCurrentUser ? 0 : 1; }

std::string Getenv(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// With XDG_CONFIG_HOME unset or empty and HOME=/home/u, this gives
// "/home/u/.config/ostrel/registry".
std::string DefaultHivePath(RegistryHive hive) {
  if (hive == RegistryHive::kLocalMachine) return "/etc/ostrel/registry";
  std::string base = Getenv("XDG_CONFIG_HOME");
  if (base.empty()) base = Getenv("HOME") + "/.config";
  return base + "/ostrel/registry";
}

// An empty type means the line had no ":type" part, which counts as a plain string.
bool IsStringType(std::string_view type) {
  return type.empty() || EqualNoCaseAscii(type, "sz") || EqualNoCaseAscii(type, "expand_sz");
}

// Types match without regard to ASCII case; any other type makes the line malformed.
bool IsKnownType(std::string_view type) {
  return IsStringType(type) || EqualNoCaseAscii(type, "dword") || EqualNoCaseAscii(type, "qword") ||
         EqualNoCaseAscii(type, "binary");
}

}  // namespace

// The lock covers only the override read; the environment lookup runs after it is released.
std::string RegistryHivePath(RegistryHive hive) {
  {
    std::lock_guard<std::mutex> lock(g_override_mutex);
    if (!g_override[Index(hive)].empty()) return g_override[Index(hive)];
  }
  std::string env = Getenv(hive == RegistryHive::kCurrentUser ? "OSTREL_REGISTRY_CURRENT_USER"
                                                              : "OSTREL_REGISTRY_LOCAL_MACHINE");
  return env.empty() ? DefaultHivePath(hive) : env;
}

void SetRegistryHivePath(RegistryHive hive, std::string path) {
  std::lock_guard<std::mutex> lock(g_override_mutex);
  g_override[Index(hive)] = std::move(path);
}

std::optional<std::string> ReadRegistryString(RegistryHive hive, std::string_view key,
                                              std::string_view value_name) {
  // The shortcut applies only to the current user. When the variable is set at all, its text is
  // returned and no file is read.
  if (hive == RegistryHive::kCurrentUser && EqualNoCaseAscii(key, kAppPathKey) &&
      EqualNoCaseAscii(value_name, kAppPathValue)) {
    if (const char* env = std::getenv("OSTREL_APPPATH")) return std::string(env);
  }

  const std::string path = RegistryHivePath(hive);
  std::optional<std::string> file;
  // Read failures reported as std::system_error become RegistryError with the same message. A
  // missing file comes back as nullopt and ends the lookup at the next check.
  try {
    file = ReadWholeFile(path);
  } catch (const std::system_error& e) {
    throw RegistryError(e.what());
  }
  if (!file) return std::nullopt;
  const std::string& text = *file;
  // The view points into *file, which lives until the function returns.
  std::string_view rest(text);
  // have_key records whether any section header has been seen yet. in_key records whether the
  // latest header names the wanted key.
  bool have_key = false, in_key = false;
  int line_no = 0;
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // The last line may lack a newline: find gives npos, the whole remainder becomes the line, and
    // rest becomes empty, so the loop stops.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    ++line_no;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view trimmed = TrimBlanks(line);
    // Only a leading '#' or ';' starts a comment, so a '#' after a value is part of that value.
    if (trimmed.empty() || trimmed.front() == '#' || trimmed.front() == ';') continue;
    auto malformed = [&] {
      return RegistryError("Registry hive \"" + path + "\" line " + std::to_string(line_no) +
                           " is malformed");
    };
    if (trimmed.front() == '[') {
      // "[Foo" throws. In "[ Foo ]" the blanks inside the brackets are trimmed before comparing.
      if (trimmed.back() != ']') throw malformed();
      have_key = true;
      in_key = EqualNoCaseAscii(TrimBlanks(trimmed.substr(1, trimmed.size() - 2)), key);
      continue;
    }
    // The first '=' splits the line, so a value may itself hold '='. For "Name:sz= a=b" the head
    // is "Name:sz" and the value is " a=b", leading blank kept.
    size_t eq = line.find('=');
    if (eq == std::string_view::npos || !have_key) throw malformed();
    std::string_view head = line.substr(0, eq);
    std::string_view type;
    // Only the head is searched, so a ':' in the value is never taken as a type.
    // "Home:expand_sz=$HOME/x" gives name "Home" and type "expand_sz".
    if (size_t colon = head.find(':'); colon != std::string_view::npos) {
      type = TrimBlanks(head.substr(colon + 1));
      head = head.substr(0, colon);
    }
    // The type is checked before the name, so an unknown type on any earlier line throws even in
    // another key.
    if (!IsKnownType(type)) throw malformed();
    if (!in_key || !EqualNoCaseAscii(TrimBlanks(head), value_name)) continue;
    // A matching dword, qword or binary value throws rather than being skipped.
    if (!IsStringType(type)) {
      throw RegistryError("Registry value \"" + std::string(value_name) + "\" is not a string");
    }
    // The text after '=' is returned untrimmed; only a trailing '\r' was removed. A later
    // duplicate of the same name is never reached.
    return std::string(line.substr(eq + 1));
  }
  return std::nullopt;
}

}  // namespace ostrel::platform
