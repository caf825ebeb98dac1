// Any version reply: the reader names a version or refuses; it never
// accepts text that is not UTF-8 or holds a document type, and without an
// '&' the version is text the reply holds (nothing was expanded into it).
#include <cstddef>
#include <cstdint>
#include <string>

#include "manager/network/version_reply.h"
#include "tests/fuzz/fuzz_check.h"

using ostrel::fuzz::Check;

namespace {

// UTF-8 by the byte ranges of RFC 3629, section 4.
bool IsUtf8(const std::string& s) {
  auto in = [&](std::size_t i, unsigned lo, unsigned hi) {
    return i < s.size() && static_cast<unsigned char>(s[i]) >= lo &&
           static_cast<unsigned char>(s[i]) <= hi;
  };
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b <= 0x7F) {
      i += 1;
    } else if (b >= 0xC2 && b <= 0xDF && in(i + 1, 0x80, 0xBF)) {
      i += 2;
    } else if ((b == 0xE0 && in(i + 1, 0xA0, 0xBF)) || (b == 0xED && in(i + 1, 0x80, 0x9F)) ||
               (((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) && in(i + 1, 0x80, 0xBF))) {
      if (!in(i + 2, 0x80, 0xBF)) return false;
      i += 3;
    } else if ((b == 0xF0 && in(i + 1, 0x90, 0xBF)) || (b == 0xF4 && in(i + 1, 0x80, 0x8F)) ||
               (b >= 0xF1 && b <= 0xF3 && in(i + 1, 0x80, 0xBF))) {
      if (!in(i + 2, 0x80, 0xBF) || !in(i + 3, 0x80, 0xBF)) return false;
      i += 4;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  std::string version;
  try {
    version = ostrel::manager::LatestVersionFromReply(body, "Ostrel");
  } catch (const ostrel::manager::VersionReplyRefused&) {
    return 0;
  }
  Check(body.find('\0') == std::string::npos, "a reply with NUL accepted");
  std::string lower = body;
  for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  Check(lower.find("<!doctype") == std::string::npos, "a reply with a document type accepted");
  Check(IsUtf8(body), "a reply not UTF-8 accepted");
  if (body.find('&') == std::string::npos) {
    std::string lines;  // XML reads CR LF and a lone CR as LF
    for (std::size_t i = 0; i < body.size(); ++i) {
      if (body[i] == '\r' && i + 1 < body.size() && body[i + 1] == '\n') continue;
      lines += body[i] == '\r' ? '\n' : body[i];
    }
    Check(lines.find(version) != std::string::npos, "a version the reply does not hold");
  }
  Check(version.empty() || (static_cast<unsigned char>(version.front()) > 0x20 &&
                            static_cast<unsigned char>(version.back()) > 0x20),
        "a version with blanks at an end");
  return 0;
}
