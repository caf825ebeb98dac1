// Integer texts of profile files.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace ostrel::platform {

// A text longer than 2 characters that starts with "0x" or "0X" is read as
// hexadecimal (1 to 8 digits, at most 0x7FFFFFFF); any other text as decimal
// with an optional "+" or "-". nullopt when the text is no 32-bit signed
// integer (empty, blanks, trailing characters, out of range).
std::optional<int32_t> ParseIniInteger(std::string_view text);

}  // namespace ostrel::platform
