// Result texts for a failed connection of an alarm channel.
//
// ConnectionFailureText gives "[host:port WORD Alarm Connection Error:" plus a
// detail chosen by the failure's exact class: ERR10001 for EIdHostRequired,
// ERR10002 for EIdPortRequired, ERR10003 for EIdSocketError (but its own
// message for 10004, a cancelled attempt, and DescriptorShortageText for
// 10024, no descriptor left), ERR10004 for EIdConnectTimeout,
// otherwise the failure's own message, trimmed, and "]".
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace ostrel::platform {

// The detail part, ending in "]".
std::string ConnectionFailureDetail(const std::exception& failure);

// The whole bracketed text; word is "HTTP", "SMTP" or "SNPP".
std::string ConnectionFailureText(std::string_view host, int port, std::string_view word,
                                  const std::exception& failure);

// The text with blanks and control characters (bytes up to 0x20) removed at
// both ends, as result texts quote failure messages.
std::string TrimMessage(std::string_view text);

}  // namespace ostrel::platform
