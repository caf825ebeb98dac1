/*
 * Builds the default, extension and all-blank character tables once and maps UTF-16 text onto
 * their codes, each code preceded by one escape byte per table past the first. The 7-bit codes are
 * packed eight to seven bytes and unpacked again, trimmed to a count or a trailing carriage
 * return.
 */
#include "smpp/gsm_alphabet.h"

#include <algorithm>

namespace ostrel::smpp {
namespace {

TGsmTable MakeDefaultTable() {
  TGsmTable t{};
  // ASCII positions first; the GSM-specific ones overwrite below.
  for (int i = 0; i < 128; ++i) t[i] = static_cast<char16_t>(i);
  const char16_t low[32] = {u'@',      u'\u00A3', u'$',      u'\u00A5', u'\u00E8', u'\u00E9',
                            u'\u00F9', u'\u00EC', u'\u00F2', u'\u00C7', u'\n',     u'\u00D8',
                            u'\u00F8', u'\r',     u'\u00C5', u'\u00E5', u'\u0394', u'_',
                            u'\u03A6', u'\u0393', u'\u039B', u'\u03A9', u'\u03A0', u'\u03A8',
                            u'\u03A3', u'\u0398', u'\u039E',
                            u' ',  // 0x1B: the escape is a blank here
                            u'\u00C6', u'\u00E6', u'\u00DF', u'\u00C9'};
  // The first 32 positions replace ASCII's control characters.
  std::copy(std::begin(low), std::end(low), t.begin());
  t[0x24] = u'\u00A4';
  t[0x40] = u'\u00A1';
  t[0x5B] = u'\u00C4';
  t[0x5C] = u'\u00D6';
  t[0x5D] = u'\u00D1';
  t[0x5E] = u'\u00DC';
  t[0x5F] = u'\u00A7';
  t[0x60] = u'\u00BF';
  t[0x7B] = u'\u00E4';
  t[0x7C] = u'\u00F6';
  t[0x7D] = u'\u00F1';
  t[0x7E] = u'\u00FC';
  t[0x7F] = u'\u00E0';
  return t;
}

TGsmTable MakeExtensionTable() {
  TGsmTable t;
  t.fill(u' ');
  t[0x14] = u'^';
  t[0x28] = u'{';
  t[0x29] = u'}';
  t[0x2F] = u'\\';
  t[0x3C] = u'[';
  t[0x3D] = u'~';
  t[0x3E] = u']';
  t[0x65] = u'\u20AC';
  return t;
}

TtcGSMAlphabetPool MakePool() {
  TGsmTable blanks;
  blanks.fill(u' ');
  return {MakeDefaultTable(), MakeExtensionTable(), blanks};
}

}  // namespace

const TtcGSMAlphabetPool& GsmAlphabet() {
  // A function-local static is built only on the first call, once, even across threads.
  static const TtcGSMAlphabetPool pool = MakePool();
  return pool;
}

uint8_t GsmLookup(int TableIndex, char16_t Ch, bool& Found) {
  Found = false;
  // A space returns 0x20 before any table is searched, leaving Found false.
  if (Ch == u' ') return 0x20;
  if (TableIndex < 0 || TableIndex > 2) return 0;
  const TGsmTable& table = GsmAlphabet()[TableIndex];
  for (int i = 127; i >= 0; --i) {
    if (table[i] == Ch) {
      Found = true;
      return static_cast<uint8_t>(i);
    }
  }
  return 0;
}

std::string UnicodeToGsm(const std::u16string& Text, uint8_t Tables) {
  // A Tables value of 0 searches only the default table, 2 searches all three, and any other value
  // searches the first two.
  const int highest = Tables == 0 ? 0 : (Tables == 2 ? 2 : 1);
  std::string out;
  out.reserve(Text.size());
  for (char16_t ch : Text) {
    bool found = false;
    for (int n = 0; n <= highest && !found; ++n) {
      const uint8_t code = GsmLookup(n, ch, found);
      if (found) {
        // A code found in table n follows n escape bytes.
        out.append(static_cast<size_t>(n), static_cast<char>(kGsmEscape));
        out.push_back(static_cast<char>(code));
      }
    }
    if (!found) out.push_back(static_cast<char>(kGsmFallback));
  }
  return out;
}

// Septets round up to whole bytes: 8 characters take (56 + 7) / 8 = 7 bytes, and 160 take 140.
int PackedLength(const std::string& Text) { return static_cast<int>((Text.size() * 7 + 7) / 8); }

void PackSeptets(const std::string& Text, int& SeptetCount, int StartBit,
                 std::vector<uint8_t>& Data) {
  SeptetCount = static_cast<int>(Text.size());
  Data.clear();
  if (Text.empty()) return;
  const int start = std::clamp(StartBit, 0, 7);
  Data.assign((static_cast<size_t>(start) + 7 * Text.size() + 7) / 8, 0);
  size_t i = 0;
  int b = start;
  for (char ch : Text) {
    const unsigned c = static_cast<unsigned char>(ch) & 0x7F;
    Data[i] |= static_cast<uint8_t>((c << b) & 0xFF);
    if (i + 1 < Data.size()) Data[i + 1] |= static_cast<uint8_t>(c >> (8 - b));
    b = (b + 7) % 8;
    // Each septet starts one bit lower than the last, and only from bit 0 does the next stay in
    // the same byte, at bit 7. For example, "AB" puts 0x41 in byte 0, B's low bit (0) in its bit
    // 7, then 0x21 in byte 1.
    if (b != 7) ++i;
  }
}

void UnpackSeptets(const std::vector<uint8_t>& Data, int Count, std::string& Text) {
  Text.clear();
  if (Data.size() < 2) return;
  const size_t septets = Data.size() * 8 / 7;
  Text.reserve(septets);
  for (size_t k = 0; k < septets; ++k) {
    const size_t bit = 7 * k;
    const size_t i = bit / 8;
    const unsigned shift = bit % 8;
    unsigned v = Data[i] >> shift;
    // At shifts 0 and 1 the septet lies wholly within this byte.
    if (shift > 1 && i + 1 < Data.size()) v |= static_cast<unsigned>(Data[i + 1]) << (8 - shift);
    Text.push_back(static_cast<char>(v & 0x7F));
  }
  // A trailing carriage return is dropped and Count is then not applied; otherwise a smaller Count
  // trims the extra septets, so 7 bytes with Count 7 keep 7 of 8.
  if (!Text.empty() && Text.back() == '\r') {
    Text.pop_back();
  } else if (Count >= 0 && static_cast<size_t>(Count) < Text.size()) {
    Text.resize(static_cast<size_t>(Count));
  }
}

}  // namespace ostrel::smpp
