// Form and query value encoding for the HTTP-SMS gateway.
#pragma once

#include <string>
#include <string_view>

namespace ostrel::platform {

// Byte by byte: a blank becomes "+", ASCII letters and digits stay, every
// other byte becomes "%" and two upper-case hexadecimal digits.
std::string UrlEncodeValue(std::string_view text);

}  // namespace ostrel::platform
