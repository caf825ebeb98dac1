/*
 * Encodes the BER pieces an SNMP trap needs (lengths, integers, strings, OIDs, IPv4 addresses) by
 * appending to a caller's byte vector. It also parses dotted OID text into numeric arcs. Nested
 * structures are built from the inside out: the inner value is encoded into its own Bytes first,
 * and AppendTlv then wraps it with a tag and length.
 */
#include "snmp/engine/ber.h"

namespace ostrel::snmp::engine {

void AppendLength(Bytes& out, std::size_t length) {
  if (length < 0x80) {
    out.push_back(static_cast<std::uint8_t>(length));
    return;
  }
  std::uint8_t octets[sizeof(std::size_t)];
  int count = 0;
  while (length > 0) {
    octets[count++] = static_cast<std::uint8_t>(length & 0xFF);
    length >>= 8;
  }
  // In the long form the first octet gives the count of length octets, followed by the length most
  // significant octet first; for example, 300 becomes 0x82 0x01 0x2C.
  out.push_back(static_cast<std::uint8_t>(0x80 | count));
  while (count > 0) out.push_back(octets[--count]);
}

void AppendTlv(Bytes& out, std::uint8_t tag, const Bytes& value) {
  out.push_back(tag);
  AppendLength(out, value.size());
  out.insert(out.end(), value.begin(), value.end());
}

void AppendInteger(Bytes& out, std::int64_t value, std::uint8_t tag) {
  Bytes octets;
  // Collect big-endian octets, then drop leading ones that only repeat the sign.
  for (int shift = 56; shift >= 0; shift -= 8) {
    octets.push_back(
        static_cast<std::uint8_t>((static_cast<std::uint64_t>(value) >> shift) & 0xFF));
  }
  std::size_t first = 0;
  // At least one octet is always kept, so 0 encodes as 00. For 128 the leading zeros are dropped
  // until 00 80 is left, because a lone 80 would read as -128. For -1 only FF is left.
  while (first + 1 < octets.size()) {
    const bool redundant_zero = octets[first] == 0x00 && (octets[first + 1] & 0x80) == 0;
    const bool redundant_ones = octets[first] == 0xFF && (octets[first + 1] & 0x80) != 0;
    if (!redundant_zero && !redundant_ones) break;
    ++first;
  }
  AppendTlv(out, tag, Bytes(octets.begin() + static_cast<std::ptrdiff_t>(first), octets.end()));
}

void AppendUnsigned32(Bytes& out, std::uint8_t tag, std::uint32_t value) {
  // Widening to int64 keeps large values positive: 0xFFFFFFFF is encoded as 00 FF FF FF FF, five
  // octets.
  AppendInteger(out, static_cast<std::int64_t>(value), tag);
}

void AppendOctetString(Bytes& out, std::string_view value) {
  out.push_back(ber::kOctetString);
  AppendLength(out, value.size());
  out.insert(out.end(), value.begin(), value.end());
}

void AppendOctetString(Bytes& out, const Bytes& value) { AppendTlv(out, ber::kOctetString, value); }

namespace {
void AppendBase128(Bytes& out, std::uint64_t value) {
  std::uint8_t groups[10];
  int count = 0;
  do {
    groups[count++] = static_cast<std::uint8_t>(value & 0x7F);
    value >>= 7;
  } while (value > 0);
  while (count > 1) out.push_back(static_cast<std::uint8_t>(groups[--count] | 0x80));
  out.push_back(groups[0]);
}
}  // namespace

void AppendObjectId(Bytes& out, const std::vector<std::uint32_t>& arcs) {
  Bytes value;
  if (arcs.size() >= 2) {
    // The first two arcs share one subidentifier, 40*first+second, so "1.3" starts with 43 (0x2B).
    // With fewer than two arcs the value is empty.
    AppendBase128(value, static_cast<std::uint64_t>(arcs[0]) * 40 + arcs[1]);
    for (std::size_t i = 2; i < arcs.size(); ++i) AppendBase128(value, arcs[i]);
  }
  AppendTlv(out, ber::kObjectId, value);
}

void AppendIpAddress(Bytes& out, std::uint32_t address) {
  // The address is given in host order, so shifting puts the most significant octet first, as in
  // dotted notation.
  AppendTlv(
      out, ber::kIpAddress,
      Bytes{static_cast<std::uint8_t>(address >> 24), static_cast<std::uint8_t>(address >> 16),
            static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address)});
}

bool ParseArcs(std::string_view text, std::vector<std::uint32_t>& arcs) {
  arcs.clear();
  if (!text.empty() && text.front() == '.') text.remove_prefix(1);
  std::uint64_t current = 0;
  bool has_digit = false;
  // Running to i == size flushes the last arc. An empty arc at the start, in the middle ("1..3")
  // or at the end ("1.3.") fails, and so does empty text.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '.') {
      if (!has_digit) return false;
      arcs.push_back(static_cast<std::uint32_t>(current));
      current = 0;
      has_digit = false;
      continue;
    }
    const char c = text[i];
    if (c < '0' || c > '9') return false;
    current = current * 10 + static_cast<std::uint64_t>(c - '0');
    // Checking after every digit keeps current at most 2^32-1 before the next multiply by 10, so
    // the 64-bit value cannot overflow.
    if (current > 0xFFFFFFFFull) return false;
    has_digit = true;
  }
  return true;
}

bool ParseObjectId(std::string_view text, std::vector<std::uint32_t>& arcs) {
  if (!ParseArcs(text, arcs)) return false;
  if (arcs.size() < 2 || arcs[0] > 2) return false;
  // The second arc has to fit beside the first in 40*first+second, so under arcs 0 and 1 it is
  // limited to 39.
  if (arcs[0] < 2 && arcs[1] > 39) return false;
  return true;
}

}  // namespace ostrel::snmp::engine
