// Cutting a TCP receive buffer into syslog messages.
#pragma once

#include <string>
#include <string_view>

namespace ostrel::syslog {

// Cuts the first message off the front of `text`. A cut is made only in
// front of a priority header, "<" followed by 1 to 3 digits and ">", that
// does not start the text; so a stray "<" inside a message neither splits
// nor merges messages, and text in front of the first header becomes its
// own piece instead of being lost. One trailing CR, LF or NUL is stripped
// from the piece. Pieces left empty by that (a bare line end) are skipped.
// Returns false, with `first` and `rest` empty, when no piece is left;
// otherwise `first` is the piece and `rest` the text still to cut.
bool SplitSysLogText(std::string_view text, std::string& first, std::string& rest);
// The same cut without copies: `first` and `rest` view `text`.
bool SplitSysLogText(std::string_view text, std::string_view& first, std::string_view& rest);

// Whether a priority header, "<" + 1 to 3 digits + ">", starts at `pos`.
bool IsPriorityHeaderAt(std::string_view text, std::size_t pos);

}  // namespace ostrel::syslog
