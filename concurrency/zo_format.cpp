/*
 * Expands the library's printf-like message texts without ever throwing. Each %s, %d, %u or %x
 * takes the next argument in order and prints it as text, decimal or hex.
 */
#include "concurrency/zo_format.h"

#include <cstdio>

namespace ostrel::concurrency {

std::string ZoFormatArg::Text(char conversion) const {
  if (const auto* text = std::get_if<std::string>(&value_)) return *text;
  const std::int64_t number = std::get<std::int64_t>(value_);
  char buffer[32];
  if (conversion == 'x') {
    // A negative number prints its 64-bit two's complement, so -1 gives FFFFFFFFFFFFFFFF.
    std::snprintf(buffer, sizeof buffer, "%llX", static_cast<unsigned long long>(number));
  } else {
    std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(number));
  }
  return buffer;
}

std::string ZoFormat(std::string_view format, std::initializer_list<ZoFormatArg> args) noexcept {
  try {
    std::string out;
    auto next = args.begin();
    for (std::size_t i = 0; i < format.size(); ++i) {
      const char c = format[i];
      // A '%' that ends the format is copied as it is.
      if (c != '%' || i + 1 == format.size()) {
        out += c;
        continue;
      }
      const char conversion = format[++i];
      switch (conversion) {
        case '%':
          out += '%';
          break;
        case 's':
        case 'd':
        case 'u':
        case 'x':
          // The conversion only picks decimal or hex for numbers: a string prints as itself under
          // %d, and a number prints as decimal under %s.
          if (next != args.end()) out += (next++)->Text(conversion);
          break;
        default:
          // An unknown conversion such as "%q" is copied literally and uses no argument.
          out += '%';
          out += conversion;
      }
    }
    return out;
  } catch (...) {
    // Any exception, such as a failed allocation, yields an empty string.
    return std::string();
  }
}

}  // namespace ostrel::concurrency
