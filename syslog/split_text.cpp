/*
 * Cuts a TCP receive buffer at priority headers, one message per call; the string overload copies
 * what the view overload finds.
 */
#include "syslog/split_text.h"

namespace ostrel::syslog {
namespace {

constexpr std::size_t kMaxPriDigits = 3;

bool IsLineEnd(char c) { return c == '\r' || c == '\n' || c == '\0'; }

}  // namespace

bool IsPriorityHeaderAt(std::string_view text, std::size_t pos) {
  if (pos >= text.size() || text[pos] != '<') return false;
  std::size_t digits = 0;
  for (std::size_t i = pos + 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '>') return digits > 0;
    // A fourth digit, "<>", or a buffer that ends before ">" means no header starts here.
    if (c < '0' || c > '9' || ++digits > kMaxPriDigits) return false;
  }
  return false;
}

bool SplitSysLogText(std::string_view text, std::string_view& first, std::string_view& rest) {
  while (!text.empty()) {
    std::size_t cut = text.size();
    // The search starts at 1, so a header at the front never cuts off an empty piece.
    for (std::size_t at = text.find('<', 1); at != std::string_view::npos;
         at = text.find('<', at + 1)) {
      if (IsPriorityHeaderAt(text, at)) {
        cut = at;
        break;
      }
    }
    std::string_view piece = text.substr(0, cut);
    text.remove_prefix(cut);
    // The piece is never empty at this point, because the cut is at least 1.
    if (IsLineEnd(piece.back())) piece.remove_suffix(1);
    if (!piece.empty()) {
      first = piece;
      rest = text;
      return true;
    }
  }
  first = rest = std::string_view();
  return false;
}

bool SplitSysLogText(std::string_view text, std::string& first, std::string& rest) {
  std::string_view first_view, rest_view;
  const bool cut = SplitSysLogText(text, first_view, rest_view);
  first.assign(first_view);
  rest.assign(rest_view);
  return cut;
}

}  // namespace ostrel::syslog
