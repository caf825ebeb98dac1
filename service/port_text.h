// Port settings are texts; they become numbers when listening starts.
#pragma once

#include <string>

namespace ostrel::service {

// A decimal integer with an optional sign, or hexadecimal after "$" or
// "0x"; anything else raises std::invalid_argument "'<text>' is not a valid
// integer value". The range is checked by the bind.
int PortFromText(const std::string& text);

}  // namespace ostrel::service
