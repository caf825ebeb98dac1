// The body of a plain-text mail in its wire form, with the charset and the
// transfer encoding its headers declare.
//
// Lines are split at CR, LF or CRLF and each ends in CRLF. A body whose
// bytes are all printable US-ASCII, blanks or TABs, on lines of at most 998
// bytes, goes out as it is ("7bit", us-ascii). Any other body (NUL or other
// control bytes, bytes over 127, longer lines) is quoted-printable, soft
// broken at 76 columns, in us-ascii (all bytes below 128), utf-8 (valid
// UTF-8) or windows-1252 (any other bytes, kept unchanged). Pure.
#pragma once

#include <string>
#include <vector>

namespace ostrel::platform {

struct MailBody {
  std::string charset;            // us-ascii, utf-8 or windows-1252
  std::string transfer_encoding;  // 7bit or quoted-printable
  std::string text;               // every line ended by CRLF; no dot-stuffing
};

MailBody EncodeMailBody(const std::vector<std::string>& parts);

}  // namespace ostrel::platform
