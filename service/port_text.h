// Port settings are texts; they become numbers when listening starts.
#pragma once

#include <stdexcept>
#include <string>

namespace ostrel::service {

// A port setting that can never be opened, whatever else runs.
class EPortSetting : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// A decimal integer with an optional sign, or hexadecimal after "$" or
// "0x", from 0 to 65535 (0: the system chooses). Anything else raises
// EPortSetting: "'<text>' is not a valid integer value" or "'<text>' is not
// a port from 0 to 65535".
int PortFromText(const std::string& text);

}  // namespace ostrel::service
