// Any alarm text as a mail body: a 7bit body holds only printable US-ASCII,
// blanks and TABs on lines of at most 998 octets; a quoted-printable one only
// printable US-ASCII on lines of at most 76; neither ever a NUL; and either
// decodes (with a decoder written here) to the text's lines.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/inet/mail_body.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using ostrel::fuzz::Check;

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  ostrel::fuzz::Broken("a bad hex digit after =");
}

// The text's lines, each ended by CRLF, as the encoder splits them.
std::string Lines(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      out += "\r\n";
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out + "\r\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const ostrel::platform::MailBody body = ostrel::platform::EncodeMailBody({text});
  const bool qp = body.transfer_encoding == "quoted-printable";
  Check(qp || body.transfer_encoding == "7bit", "unknown transfer encoding");
  std::string decoded;
  std::string_view rest = body.text;
  while (!rest.empty()) {
    const std::size_t end = rest.find("\r\n");
    Check(end != std::string_view::npos, "a line without CRLF");
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 2);
    Check(line.size() <= (qp ? 76u : 998u), "a line over its bound");
    for (unsigned char c : line) {
      Check(c == '\t' || (c >= 0x20 && c < 0x7F), "a byte the transfer encoding forbids");
    }
    if (!qp) {
      decoded.append(line).append("\r\n");
      continue;
    }
    Check(line.empty() || (line.back() != ' ' && line.back() != '\t'), "blank before a line end");
    bool soft = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line[i] != '=') {
        decoded += line[i];
      } else if (i + 1 == line.size()) {
        soft = true;
      } else {
        Check(i + 2 < line.size(), "a cut =XX");
        decoded += static_cast<char>(Hex(line[i + 1]) * 16 + Hex(line[i + 2]));
        i += 2;
      }
    }
    if (!soft) decoded += "\r\n";
  }
  Check(decoded == Lines(text), "the body does not decode to the text's lines");
  return 0;
}
