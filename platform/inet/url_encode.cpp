/*
 * Form-encodes a value one byte at a time: a blank becomes "+", ASCII letters and digits stay, any
 * other byte is percent-encoded.
 */
#include "platform/inet/url_encode.h"

namespace ostrel::platform {

std::string UrlEncodeValue(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // Three output characters per input byte is the largest possible result.
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    if (c == ' ') {
      out += '+';
    } else if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // High nibble first, then low: "/" (0x2F) becomes "%2F"; each byte of a multi-byte UTF-8
      // character is encoded on its own.
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace ostrel::platform
