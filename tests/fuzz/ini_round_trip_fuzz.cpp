// Any INI text: every key reads the same after a save as it stands, after
// its value is written back, and the saved text no longer changes; a save
// keeps a leading byte-order mark and adds none.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/ini/ini_file.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using ostrel::fuzz::Check;
using ostrel::platform::IniError;
using ostrel::platform::IniFile;

constexpr std::string_view kMark = "\xEF\xBB\xBF";  // UTF-8 byte-order mark
constexpr std::string_view kAbsent =
    "\x01"
    "absent\x01";

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Section and key names as a saved text shows them: one line per LF, after
// a leading UTF-8 byte-order mark.
std::vector<std::pair<std::string, std::string>> Names(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> names;
  std::string section;
  if (text.starts_with(kMark)) text.remove_prefix(kMark.size());
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = Trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      const std::size_t close = line.find(']');
      if (close != std::string_view::npos) section = Trim(line.substr(1, close - 1));
      continue;
    }
    const std::size_t eq = line.find('=');
    if (eq != std::string_view::npos) names.emplace_back(section, Trim(line.substr(0, eq)));
  }
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  IniFile read = IniFile::FromText(input);
  const std::string saved = read.Text();
  IniFile again = IniFile::FromText(saved);
  Check(again.Text() == saved, "a saved text changes when saved again");
  Check(saved.starts_with(kMark) == input.starts_with(kMark),
        "a save dropped the byte-order mark or added one");

  IniFile rewritten = IniFile::FromText(saved);
  for (const auto& [section, key] : Names(saved)) {
    const std::string value = read.ReadString(section, key, kAbsent);
    Check(again.ReadString(section, key, kAbsent) == value, "a value changed over a save");
    if (value == kAbsent) continue;
    Check(value.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos,
          "a value read holds CR, LF or NUL");
    try {
      rewritten.WriteString(section, key, value);
    } catch (const IniError&) {
      // Only a name the writer refuses may fail; the value itself never.
      bool name_refused = false;
      try {
        rewritten.WriteString(section, key, "x");
      } catch (const IniError&) {
        name_refused = true;
      }
      Check(name_refused, "a value read could not be written back");
    }
  }
  // Every value written back as it was read reads the same again.
  const IniFile back = IniFile::FromText(rewritten.Text());
  for (const auto& [section, key] : Names(saved)) {
    Check(back.ReadString(section, key, kAbsent) == read.ReadString(section, key, kAbsent),
          "a value written back reads otherwise");
  }
  return 0;
}
