#include "foundation/text_helpers.h"

#include "platform/ini/ini_integer.h"

namespace ostrel::foundation {
namespace {

// ASCII only; other bytes pass through unchanged.
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The caller must keep pos at or below the text's size, because the unsigned subtraction would
// otherwise wrap. Example: "http:/" at pos 0 leaves 6 characters, fewer than 7, so the result is
// false.
bool StartsWithHttpNoCase(std::string_view text, size_t pos) {
  static constexpr std::string_view kHttp = "HTTP://";
  if (text.size() - pos < kHttp.size()) return false;
  for (size_t i = 0; i < kHttp.size(); ++i) {
    if (Upper(text[pos + i]) != kHttp[i]) return false;
  }
  return true;
}

// The unsigned cast makes bytes of 128 and above count as text, so only blanks and ASCII control
// characters are trimmed.
std::string_view TrimControl(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

std::string ReplaceAll(std::string text, std::string_view what, std::string_view with) {
  std::string out;
  size_t from = 0;
  // The scan resumes after each replaced match in the source, so replacement text is never
  // searched again. Example: "a$Xb$X" with "$X" to "1" gives "a1b1".
  for (size_t at; (at = text.find(what, from)) != std::string::npos; from = at + what.size()) {
    out.append(text, from, at - from);
    out.append(with);
  }
  out.append(text, from, std::string::npos);
  return out;
}

}  // namespace

bool HasGt(std::string_view text) { return text.find('>') != std::string_view::npos; }

std::string StripHttpPrefix(std::string_view text) {
  for (size_t pos = 0; pos < text.size(); ++pos) {
    if (StartsWithHttpNoCase(text, pos)) {
      return std::string(text.substr(0, pos)) + std::string(text.substr(pos + 7));
    }
  }
  return std::string(text);
}

std::string AddHttpPrefix(std::string_view text) {
  if (text.empty() || StartsWithHttpNoCase(text, 0)) return std::string(text);
  return "http://" + std::string(text);
}

std::string FillSmsUrl(std::string_view url_template, std::string_view msisdn,
                       std::string_view message) {
  if (url_template.empty()) return {};
  // The MSISDN is inserted first, so a "$MESSAGE" inside the msisdn value is also replaced by the
  // message.
  std::string url = ReplaceAll(std::string(url_template), "$MSISDN", TrimControl(msisdn));
  return ReplaceAll(std::move(url), "$MESSAGE", TrimControl(message));
}

bool IsInteger(std::string_view text) { return platform::ParseIniInteger(text).has_value(); }

namespace {

// A colon at position 0 needs no prefix: ":abc" stays as it is, "ab:c" becomes ":ab:c", and text
// with no colon stays as it is.
bool NeedsColonPrefix(std::string_view text) {
  const size_t colon = text.find(':');
  return colon != std::string_view::npos && colon != 0;
}

}  // namespace

std::string ColonPrefix(std::string_view text) {
  if (!NeedsColonPrefix(text)) return std::string(text);
  std::string prefixed;  // one allocation: the alarm road makes one per forward
  prefixed.reserve(text.size() + 1);
  prefixed += ':';
  prefixed += text;
  return prefixed;
}

void ColonPrefixInPlace(std::string& text) {
  if (NeedsColonPrefix(text)) text.insert(text.begin(), ':');
}

}  // namespace ostrel::foundation
