/*
 * Turns mail body parts into wire text. The parts are split into lines, and each line is tested
 * three ways: whether it fits 7bit, whether it is ASCII only, and whether it is valid UTF-8. Those
 * three results, taken over all lines, pick the transfer encoding and the charset. A plain body is
 * copied with CRLF line ends, and any other body goes line by line through the quoted-printable
 * encoder.
 */
#include "platform/inet/mail_body.h"

#include <cstdint>
#include <string_view>

namespace ostrel::platform {
namespace {

// A single line longer than this sends the whole body as quoted-printable.
constexpr std::size_t kMaxLine = 998;  // octets before CRLF a 7bit line may hold

// What "7bit" text may carry: printable US-ASCII, blank and TAB; never NUL
// or another control byte.
bool IsPlainText(std::string_view s) {
  for (unsigned char c : s) {
    if ((c < 0x20 && c != '\t') || c >= 0x7F) return false;
  }
  return true;
}

bool IsAscii(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

std::vector<std::string> SplitLines(const std::vector<std::string>& parts) {
  std::vector<std::string> lines;
  for (const std::string& part : parts) {
    std::string cur;
    for (std::size_t i = 0; i < part.size(); ++i) {
      const char c = part[i];
      if (c == '\r' || c == '\n') {
        lines.push_back(cur);
        cur.clear();
        // CRLF counts as one break, and a lone CR or a lone LF each breaks a line too.
        if (c == '\r' && i + 1 < part.size() && part[i + 1] == '\n') ++i;
      } else {
        cur += c;
      }
    }
    // Each part ends a line, so every part yields at least one line: "a\r\nb" gives "a" and "b",
    // while "a\n" gives "a" and an empty line.
    lines.push_back(cur);
  }
  return lines;
}

// Quoted-printable of one line, soft-broken so no output line passes 76 characters.
void AppendQuotedPrintable(std::string& out, std::string_view line) {
  static const char* hex = "0123456789ABCDEF";
  std::size_t col = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    const bool last = i + 1 == line.size();
    std::string piece;
    // A blank or TAB at the end of the line is escaped as =20 or =09, and '=' always becomes =3D.
    if ((c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !last)) {
      piece = static_cast<char>(c);
    } else {
      piece = {'=', hex[c >> 4], hex[c & 15]};
    }
    // The limit of 75 leaves room for the soft-break '='. A three-character escape is never split,
    // so a line can break early: at column 73, an =XX piece moves to the next line.
    if (col + piece.size() > 75) {
      out += "=\r\n";
      col = 0;
    }
    out += piece;
    col += piece.size();
  }
  out += "\r\n";
}

// Valid UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool IsValidUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c >> 5) == 6) {
      n = 1, cp = c & 0x1F;
    } else if ((c >> 4) == 14) {
      n = 2, cp = c & 0x0F;
    } else if ((c >> 3) == 30) {
      n = 3, cp = c & 0x07;
    } else {
      return false;
    }
    // All n continuation bytes must lie inside the string, so i + n must be a valid index.
    if (i + n >= s.size()) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Each sequence length has a minimum code point, and a smaller one is an overlong form: C0 80
    // decodes to 0 with n == 1 and is rejected.
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) ||
        cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += n + 1;
  }
  return true;
}

}  // namespace

MailBody EncodeMailBody(const std::vector<std::string>& parts) {
  const std::vector<std::string> lines = SplitLines(parts);
  bool plain = true;
  bool ascii = true;
  bool utf8 = true;
  for (const std::string& l : lines) {
    plain = plain && l.size() <= kMaxLine && IsPlainText(l);
    ascii = ascii && IsAscii(l);
    utf8 = utf8 && IsValidUtf8(l);
  }
  MailBody body;
  // Plain text is always ASCII, so 7bit always goes with us-ascii. For example, "café" in UTF-8 is
  // not ASCII but is valid UTF-8, which gives utf-8 and "caf=C3=A9".
  body.charset = ascii ? "us-ascii" : utf8 ? "utf-8" : "windows-1252";
  body.transfer_encoding = plain ? "7bit" : "quoted-printable";
  for (const std::string& l : lines) {
    if (plain) {
      body.text += l;
      body.text += "\r\n";
    } else {
      AppendQuotedPrintable(body.text, l);
    }
  }
  return body;
}

}  // namespace ostrel::platform
