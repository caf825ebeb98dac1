/*
 * Turns profile integer text into int32_t with std::from_chars, choosing hexadecimal after a "0x"
 * prefix and stripping one leading "+", which from_chars does not take.
 */
#include "platform/ini/ini_integer.h"

#include <charconv>

namespace ostrel::platform {

std::optional<int32_t> ParseIniInteger(std::string_view text) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
    // Size above 2 ensures a character follows the prefix; a sign there is refused because
    // from_chars would accept "-".
    if (text.front() == '+' || text.front() == '-') return std::nullopt;
  } else if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    // A second sign is refused, so "+-5" does not become -5.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  int32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // Trailing characters and overflow both fail: "12a" and "0x80000000" give nullopt.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace ostrel::platform
