// Text rules shared by the key=value files: profiles and registry hives.
#pragma once

#include <string_view>

namespace ostrel::platform {

// `s` without leading and trailing blanks (spaces and tabs).
std::string_view TrimBlanks(std::string_view s);

// True when `a` and `b` are equal ignoring ASCII case; other bytes must match.
bool EqualNoCaseAscii(std::string_view a, std::string_view b);

}  // namespace ostrel::platform
