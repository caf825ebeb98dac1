/*
 * Converts short-message text between UTF-16, UCS-2 octets, hexadecimal text, ISO 8859 pages and
 * received octets, and joins or splits user data around a header. Each public function with an
 * output parameter clears or replaces it first, except SplitUserData on empty input, and the
 * returning overloads wrap those. Received octets go through DecodeReceivedText, which tries
 * strict UTF-8 before falling back to a Windows-1252 reading. GSM packing itself is left to
 * PackSeptets and UnpackSeptets.
 */
#include "smpp/short_message_encoding.h"

#include <algorithm>

#include "smpp/gsm_alphabet.h"

namespace ostrel::smpp {
namespace {

// Gives the value of one hexadecimal digit of either case, or -1 so the caller can turn the pair
// into 0.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Windows-1252 0x80..0x9F; 0 marks the five undefined positions.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Decodes strict UTF-8 to UTF-16. Overlong forms (lead 0xC0/0xC1, or values below 0x800 or
// 0x10000), surrogate code points, values above 0x10FFFF, stray continuation octets and a sequence
// cut off at the end all make it fail, leaving out partly filled. Four-octet characters become a
// surrogate pair: U+1F600 gives 0xD83D 0xDE00.
bool DecodeUtf8(const TByteDynArray& in, std::u16string& out) {
  out.clear();
  size_t i = 0;
  while (i < in.size()) {
    const uint8_t b = in[i];
    uint32_t cp;
    size_t n;
    if (b < 0x80) {
      cp = b;
      n = 0;
    } else if (b >= 0xC2 && b <= 0xDF) {
      cp = b & 0x1F;
      n = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      cp = b & 0x0F;
      n = 2;
    } else if (b >= 0xF0 && b <= 0xF4) {
      cp = b & 0x07;
      n = 3;
    } else {
      return false;
    }
    // n continuation octets must still follow; i + n equal to the size means the last one is
    // missing.
    if (i + n >= in.size()) return false;
    for (size_t k = 1; k <= n; ++k) {
      const uint8_t c = in[i + k];
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    if ((n == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
        (n == 3 && (cp < 0x10000 || cp > 0x10FFFF))) {
      return false;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += n + 1;
  }
  return true;
}

// Gives the octet for c in one ISO 8859 page, or -1 when the page lacks it. Codes below 0xA0 are
// returned unchanged. Above that, each page accepts only its own ranges: in 8859-5, U+0410 becomes
// 0x0410 - 0x0401 + 0xA1 = 0xB0.
int IsoByte(char16_t c, TtcEncodingType enc) {
  if (c < 0xA0) return c;
  switch (enc) {
    case etISO88591:
      return c <= 0xFF ? c : -1;
    case etISO88595:
      if (c == 0xA0 || c == 0xAD) return c;
      if (c == 0xA7) return 0xFD;
      if (c == 0x2116) return 0xF0;
      if (c >= 0x0401 && c <= 0x045F && c != 0x040D && c != 0x0450 && c != 0x045D)
        return c - 0x0401 + 0xA1;
      return -1;
    case etISO88598:
      if (c == 0xA0 || (c >= 0xA2 && c <= 0xA9) || (c >= 0xAB && c <= 0xB9) ||
          (c >= 0xBB && c <= 0xBE))
        return c;
      if (c == 0xD7) return 0xAA;
      if (c == 0xF7) return 0xBA;
      if (c == 0x2017) return 0xDF;
      if (c >= 0x05D0 && c <= 0x05EA) return c - 0x05D0 + 0xE0;
      if (c == 0x200E) return 0xFD;
      if (c == 0x200F) return 0xFE;
      return -1;
    default:
      return -1;
  }
}

}  // namespace

// Returns the character count, which is half the octets written; a surrogate pair counts as two.
int TextToUCS2Bytes(const std::u16string& Text, TByteDynArray& Bytes) {
  Bytes.clear();
  Bytes.reserve(Text.size() * 2);
  for (char16_t c : Text) {
    Bytes.push_back(static_cast<uint8_t>(c >> 8));
    Bytes.push_back(static_cast<uint8_t>(c & 0xFF));
  }
  return static_cast<int>(Text.size());
}

TByteDynArray TextToUCS2Bytes(const std::u16string& Text) {
  TByteDynArray b;
  TextToUCS2Bytes(Text, b);
  return b;
}

void UCS2BytesToText(const TByteDynArray& Bytes, std::u16string& Text) {
  Text.clear();
  for (size_t i = 0; i + 1 < Bytes.size(); i += 2)
    Text.push_back(static_cast<char16_t>((Bytes[i] << 8) | Bytes[i + 1]));
}

std::u16string UCS2BytesToText(const TByteDynArray& Bytes) {
  std::u16string t;
  UCS2BytesToText(Bytes, t);
  return t;
}

// Pairs are read from offset 0, so "4G41F" gives 0x00 and 0x41 and drops the final F.
void HexToBytes(const std::string& Text, TByteDynArray& Bytes) {
  Bytes.clear();
  for (size_t i = 0; i + 1 < Text.size(); i += 2) {
    const int hi = HexDigit(Text[i]);
    const int lo = HexDigit(Text[i + 1]);
    Bytes.push_back(hi < 0 || lo < 0 ? 0 : static_cast<uint8_t>(hi * 16 + lo));
  }
}

TByteDynArray HexToBytes(const std::string& Text) {
  TByteDynArray b;
  HexToBytes(Text, b);
  return b;
}

void BytesToHex(const TByteDynArray& Bytes, std::string& Text) {
  static const char kDigits[] = "0123456789ABCDEF";
  Text.clear();
  Text.reserve(Bytes.size() * 2);
  for (uint8_t b : Bytes) {
    Text.push_back(kDigits[b >> 4]);
    Text.push_back(kDigits[b & 0x0F]);
  }
}

std::string BytesToHex(const TByteDynArray& Bytes) {
  std::string t;
  BytesToHex(Bytes, t);
  return t;
}

void BytesToString(const TByteDynArray& Bytes, std::string& Text) {
  Text.assign(Bytes.begin(), Bytes.end());
}

void StringToBytes(const std::string& Text, TByteDynArray& Bytes) {
  Bytes.assign(Text.begin(), Text.end());
}

// Encodings outside the three ISO pages return an empty array at once. Otherwise each character
// yields exactly one octet, so the output length equals Text.size().
TByteDynArray TextToIsoBytes(const std::u16string& Text, TtcEncodingType Encoding) {
  TByteDynArray out;
  if (Encoding != etISO88591 && Encoding != etISO88595 && Encoding != etISO88598) return out;
  out.reserve(Text.size());
  for (char16_t c : Text) {
    const int b = IsoByte(c, Encoding);
    out.push_back(b < 0 ? static_cast<uint8_t>('?') : static_cast<uint8_t>(b));
  }
  return out;
}

// A failed UTF-8 pass discards its partial output. The fallback maps each octet to one character,
// taking 0x80..0x9F from kCp1252High except at its zero entries, where the octet value itself is
// kept.
std::u16string DecodeReceivedText(const TByteDynArray& Bytes) {
  std::u16string text;
  if (DecodeUtf8(Bytes, text)) return text;
  text.clear();
  for (uint8_t b : Bytes) {
    char16_t c = b;
    if (b >= 0x80 && b <= 0x9F && kCp1252High[b - 0x80] != 0) c = kCp1252High[b - 0x80];
    text.push_back(c);
  }
  return text;
}

// Not packed: the text octets follow the header and SeptetCount is the total octet count. Packed:
// fill bits pad the header to a septet boundary, and SeptetCount adds the header's septets.
// Example: a 6-octet header is 48 bits, so fill = (7 - 48 % 7) % 7 = 1 and headerSeptets = 54 / 7
// = 7; 160 text septets then give SeptetCount 167.
void JoinUserData(const TByteDynArray& Header, const TByteDynArray& Text, bool Packed,
                  int& SeptetCount, TByteDynArray& UserData) {
  UserData = Header;
  if (!Packed) {
    UserData.insert(UserData.end(), Text.begin(), Text.end());
    SeptetCount = static_cast<int>(UserData.size());
    return;
  }
  const size_t headerBits = 8 * Header.size();
  const int fill = static_cast<int>((7 - headerBits % 7) % 7);
  const int headerSeptets = static_cast<int>((headerBits + 6) / 7);
  int textSeptets = 0;
  TByteDynArray packed;
  // The first text septet starts at bit fill of the first packed octet, and those octets go
  // straight after the header, so the fill bits sit in that first packed octet.
  PackSeptets(std::string(Text.begin(), Text.end()), textSeptets, fill, packed);
  UserData.insert(UserData.end(), packed.begin(), packed.end());
  SeptetCount = textSeptets + headerSeptets;
}

// Packed data is unpacked whole, header included, and the header's septets (8h rounded up to
// septets) are then skipped: with h = 6 that is (48 + 6) / 7 = 7 septets.
void SplitUserData(const TByteDynArray& UserData, bool Packed, bool HasHeader, int SeptetCount,
                   TByteDynArray& Header, TByteDynArray& Text) {
  if (UserData.empty()) return;
  // A header length octet larger than the data is cut to the data.
  const size_t h = HasHeader ? std::min<size_t>(UserData[0] + 1u, UserData.size()) : 0;
  Header.assign(UserData.begin(), UserData.begin() + static_cast<std::ptrdiff_t>(h));
  if (!Packed) {
    Text.assign(UserData.begin() + static_cast<std::ptrdiff_t>(h), UserData.end());
    return;
  }
  std::string septets;
  UnpackSeptets(UserData, SeptetCount, septets);
  // skip is capped at the septets present, so the assign never starts past the end.
  const size_t skip = std::min((8 * h + 6) / 7, septets.size());
  Text.assign(septets.begin() + static_cast<std::ptrdiff_t>(skip), septets.end());
}

}  // namespace ostrel::smpp
