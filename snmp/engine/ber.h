// Basic Encoding Rules for the few SNMP types a trap needs.
//
// Every function appends one complete TLV (tag, definite length, value) to
// `out`. Lengths use the short form below 128 and the long form above it;
// integers use the fewest octets two's complement allows, as BER demands.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::snmp::engine {

using Bytes = std::vector<std::uint8_t>;

namespace ber {
inline constexpr std::uint8_t kInteger = 0x02;
inline constexpr std::uint8_t kOctetString = 0x04;
inline constexpr std::uint8_t kNull = 0x05;
inline constexpr std::uint8_t kObjectId = 0x06;
inline constexpr std::uint8_t kSequence = 0x30;
inline constexpr std::uint8_t kIpAddress = 0x40;
inline constexpr std::uint8_t kTimeTicks = 0x43;
inline constexpr std::uint8_t kTrapV1 = 0xA4;
inline constexpr std::uint8_t kTrapV2 = 0xA7;
}  // namespace ber

void AppendLength(Bytes& out, std::size_t length);
void AppendTlv(Bytes& out, std::uint8_t tag, const Bytes& value);
void AppendInteger(Bytes& out, std::int64_t value, std::uint8_t tag = ber::kInteger);
// Unsigned 32-bit application types (TimeTicks, Counter32...).
void AppendUnsigned32(Bytes& out, std::uint8_t tag, std::uint32_t value);
void AppendOctetString(Bytes& out, std::string_view value);
void AppendOctetString(Bytes& out, const Bytes& value);
void AppendObjectId(Bytes& out, const std::vector<std::uint32_t>& arcs);
void AppendIpAddress(Bytes& out, std::uint32_t address_host_order);

// Parses dotted numbers ("6.3", an optional leading dot) into arcs. False
// for empty text, an empty arc, a non-digit or an arc above 2^32-1.
bool ParseArcs(std::string_view text, std::vector<std::uint32_t>& arcs);

// Parses dotted OID text ("1.3.6.1.4.1.9", an optional leading dot) into
// arcs. False for empty text, a non-digit, an arc above 2^32-1, fewer than
// two arcs, a first arc above 2, or a second arc above 39 under arcs 0 and 1.
bool ParseObjectId(std::string_view text, std::vector<std::uint32_t>& arcs);

}  // namespace ostrel::snmp::engine
