// Small text functions shared by both programs. Pure; safe from every thread.
#pragma once

#include <string>
#include <string_view>

namespace ostrel::foundation {

// The text contains ">".
bool HasGt(std::string_view text);

// The TCP splitter, SplitSysLogText, lives with the syslog parser
// (syslog/split_text.h).

// Removes the first "HTTP://" in any letter case, wherever it stands.
std::string StripHttpPrefix(std::string_view text);
// "http://" + text unless the text starts with "HTTP://" in any letter case;
// an empty text stays empty.
std::string AddHttpPrefix(std::string_view text);
// Every "$MSISDN" replaced by the trimmed msisdn, then every "$MESSAGE" by the
// trimmed message (blanks and control characters trimmed at both ends);
// case-sensitive. An empty template gives the empty text.
std::string FillSmsUrl(std::string_view url_template, std::string_view msisdn,
                       std::string_view message);
// Non-empty and a 32-bit signed integer (decimal with optional sign, or "0x" hex).
bool IsInteger(std::string_view text);
// ":" + text when the first ":" stands at position 2 or later; else the text.
std::string ColonPrefix(std::string_view text);
// The same, made in `text` itself: no copy, nor an allocation when it has room.
void ColonPrefixInPlace(std::string& text);

}  // namespace ostrel::foundation
