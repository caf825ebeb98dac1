// Short-message encodings: the encoding kinds and the byte, hexadecimal,
// UCS-2 and user-data-header helpers used by the submit_sm builder and the
// deliver_sm parser. Stateless; every function may run on any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ostrel::smpp {

using TByteDynArray = std::vector<uint8_t>;

enum TtcEncodingType : uint8_t {
  et7BitText = 0,         // GSM default alphabet
  et8BitHexadecimal = 1,  // binary data given as hexadecimal text
  etUCS2Text = 2,
  etISO88591 = 3,
  etISO88595 = 4,
  etISO88598 = 5,
};

// Each 16-bit character as two octets, high first; returns the characters.
int TextToUCS2Bytes(const std::u16string& Text, TByteDynArray& Bytes);
TByteDynArray TextToUCS2Bytes(const std::u16string& Text);

// Each octet pair, high first, as one character; an odd last octet is dropped.
void UCS2BytesToText(const TByteDynArray& Bytes, std::u16string& Text);
std::u16string UCS2BytesToText(const TByteDynArray& Bytes);

// One octet per pair of hexadecimal digits (either case) from the start; a
// pair that is not hexadecimal gives 0, a last single character is ignored.
void HexToBytes(const std::string& Text, TByteDynArray& Bytes);
TByteDynArray HexToBytes(const std::string& Text);

// Each octet as two upper-case hexadecimal digits, no separators.
void BytesToHex(const TByteDynArray& Bytes, std::string& Text);
std::string BytesToHex(const TByteDynArray& Bytes);

// One character per octet, unchanged, both ways.
void BytesToString(const TByteDynArray& Bytes, std::string& Text);
void StringToBytes(const std::string& Text, TByteDynArray& Bytes);

// Text in an ISO 8859 code page (etISO88591/5/8); a character the page lacks
// becomes '?'. Other encodings give no octets.
TByteDynArray TextToIsoBytes(const std::u16string& Text, TtcEncodingType Encoding);

// Octets read as text the way received bytes are read everywhere: UTF-8 when
// valid, otherwise Windows-1252.
std::u16string DecodeReceivedText(const TByteDynArray& Bytes);

// Header octets followed by the text octets. Packed: the text is 7-bit packed
// after the header's fill bits (GSM 03.40 alignment) and SeptetCount counts the
// header's septets too; not packed: SeptetCount is the octet count.
void JoinUserData(const TByteDynArray& Header, const TByteDynArray& Text, bool Packed,
                  int& SeptetCount, TByteDynArray& UserData);

// Splits received user data. With HasHeader the first UserData[0] + 1 octets
// are the header, cut to what is there. Empty UserData leaves both outputs as
// they were.
void SplitUserData(const TByteDynArray& UserData, bool Packed, bool HasHeader, int SeptetCount,
                   TByteDynArray& Header, TByteDynArray& Text);

}  // namespace ostrel::smpp
