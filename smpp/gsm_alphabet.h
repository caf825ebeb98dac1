// GSM 03.38 alphabet: the three 128-character tables, the mapping from
// UTF-16 text to GSM codes (escape sequences included) and 7-bit packing.
//
// Table 0 is the default alphabet with a blank at 0x1B (the escape), table 1
// the extension characters with blanks elsewhere, table 2 only blanks. The
// tables are constant; every function is pure and may run on any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace ostrel::smpp {

using TGsmTable = std::array<char16_t, 128>;
using TtcGSMAlphabetPool = std::array<TGsmTable, 3>;

inline constexpr uint8_t kGsmEscape = 0x1B;
inline constexpr uint8_t kGsmFallback = 0x20;

// The three tables, index = GSM code.
const TtcGSMAlphabetPool& GsmAlphabet();

// The code of Ch in table TableIndex (0..2), searched from 127 down. A blank
// gives 0x20 with Found false without a search; a miss gives 0, Found false.
uint8_t GsmLookup(int TableIndex, char16_t Ch, bool& Found);

// Text as GSM septet values, one per octet. Tables: 0 uses table 0 only,
// 2 tables 0..2, any other value tables 0 and 1. A character found in table
// n is written as n escape octets and its code; a miss is written as 0x20.
std::string UnicodeToGsm(const std::u16string& Text, uint8_t Tables);

// Octets the septets of Text fill when packed from bit 0: ceil(7 * n / 8).
int PackedLength(const std::string& Text);

// Packs the low 7 bits of each character of Text, least significant bit
// first, the first septet starting at bit StartBit (0..7) of the first octet.
void PackSeptets(const std::string& Text, int& SeptetCount, int StartBit,
                 std::vector<uint8_t>& Data);

// The inverse of packing from bit 0: n octets give n * 8 / 7 septets; a
// trailing CR filler is dropped, else the text is cut to Count characters
// (never padded when fewer are present). Fewer than two octets give "".
void UnpackSeptets(const std::vector<uint8_t>& Data, int Count, std::string& Text);

}  // namespace ostrel::smpp
