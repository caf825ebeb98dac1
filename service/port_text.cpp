/*
 * Turns a port setting's text into a port: one optional sign, then decimal digits or hexadecimal
 * after "$" or "0x", throwing EPortSetting for anything that is not a whole integer from 0 to
 * 65535.
 */
#include "service/port_text.h"

#include <charconv>

namespace ostrel::service {

int PortFromText(const std::string& text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  int base = 10;
  if (digits.starts_with("$")) {
    base = 16;
    digits.remove_prefix(1);
  } else if (digits.starts_with("0x") || digits.starts_with("0X")) {
    base = 16;
    digits.remove_prefix(2);
  }
  int value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  // Leftover characters or an int overflow give the integer message, so "99999999999" is reported
  // as invalid, not as out of range.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
    throw EPortSetting("'" + text + "' is not a valid integer value");
  if (negative) value = -value;
  // Never wrapped onto another port by the bind.
  if (value < 0 || value > 65535)
    throw EPortSetting("'" + text + "' is not a port from 0 to 65535");
  return value;
}

}  // namespace ostrel::service
