// Any version reply: the reader names a version or refuses; it never
// accepts text that is not UTF-8 or holds a document type, and without an
// '&' the version is text the reply holds (nothing was expanded into it).
#include <cstddef>
#include <cstdint>
#include <string>

#include <QString>

#include "manager/network/version_reply.h"
#include "tests/fuzz/fuzz_check.h"

using ostrel::fuzz::Check;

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
  // Qt drops a leading byte order mark; any other change is a repair.
  const std::string unmarked = body.starts_with("\xEF\xBB\xBF") ? body.substr(3) : body;
  Check(QString::fromUtf8(unmarked).toUtf8().toStdString() == unmarked,
        "a reply not UTF-8 accepted");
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
