// SNMP text and BER: the OID and trap-type text any option may hold, and the
// BER a trap is built of. What is encoded must decode back (with a reader
// written here, apart from the encoder) to what went in, in the fewest
// octets BER allows, and a whole trap must nest every TLV exactly.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "snmp/engine/ber.h"
#include "snmp/engine/trap_messages.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using namespace ostrel::snmp::engine;
using ostrel::fuzz::Check;

// One TLV at `at`: its tag, its value's place; false when it does not fit.
struct Tlv {
  std::uint8_t tag = 0;
  std::size_t value = 0, length = 0, end = 0;
};
std::optional<Tlv> ReadTlv(const Bytes& b, std::size_t at) {
  if (at + 2 > b.size()) return std::nullopt;
  Tlv t;
  t.tag = b[at];
  std::size_t i = at + 1;
  const std::uint8_t first = b[i++];
  if (first < 0x80) {
    t.length = first;
  } else {
    const std::size_t n = first & 0x7F;
    if (n == 0 || n > sizeof(std::size_t) || i + n > b.size()) return std::nullopt;
    Check(b[i] != 0, "long-form length with a leading zero octet");
    for (std::size_t k = 0; k < n; ++k) t.length = (t.length << 8) | b[i++];
    Check(t.length >= 0x80, "long form used for a short length");
  }
  t.value = i;
  if (t.length > b.size() - i) return std::nullopt;
  t.end = i + t.length;
  return t;
}

// Every constructed TLV (sequence, PDU) holds exactly its children.
void CheckNesting(const Bytes& b, std::size_t at, std::size_t end) {
  while (at < end) {
    const std::optional<Tlv> t = ReadTlv(b, at);
    Check(t && t->end <= end, "a TLV runs past its parent");
    if (t->tag & 0x20) CheckNesting(b, t->value, t->end);
    at = t->end;
  }
}

std::vector<std::uint32_t> DecodeObjectId(const Bytes& b) {
  const std::optional<Tlv> t = ReadTlv(b, 0);
  Check(t && t->tag == ber::kObjectId && t->end == b.size(), "OID TLV malformed");
  std::vector<std::uint64_t> subs;
  std::uint64_t v = 0;
  bool started = false;
  for (std::size_t i = t->value; i < t->end; ++i) {
    Check(started || b[i] != 0x80, "OID sub-identifier with a leading 0x80");
    started = true;
    v = (v << 7) | (b[i] & 0x7F);
    if ((b[i] & 0x80) == 0) {
      subs.push_back(v);
      v = 0;
      started = false;
    }
  }
  Check(!started, "OID ends inside a sub-identifier");
  std::vector<std::uint32_t> arcs;
  if (subs.empty()) return arcs;
  const std::uint64_t first = subs[0] < 80 ? subs[0] / 40 : 2;
  arcs.push_back(static_cast<std::uint32_t>(first));
  arcs.push_back(static_cast<std::uint32_t>(subs[0] - first * 40));
  for (std::size_t k = 1; k < subs.size(); ++k) arcs.push_back(static_cast<std::uint32_t>(subs[k]));
  return arcs;
}

std::int64_t DecodeInteger(const Bytes& b) {
  const std::optional<Tlv> t = ReadTlv(b, 0);
  Check(t && t->end == b.size() && t->length >= 1 && t->length <= 8, "INTEGER TLV malformed");
  if (t->length > 1) {
    const bool redundant = (b[t->value] == 0x00 && (b[t->value + 1] & 0x80) == 0) ||
                           (b[t->value] == 0xFF && (b[t->value + 1] & 0x80) != 0);
    Check(!redundant, "INTEGER not in its fewest octets");
  }
  std::uint64_t v = (b[t->value] & 0x80) ? ~std::uint64_t{0} : 0;
  for (std::size_t i = t->value; i < t->end; ++i) v = (v << 8) | b[i];
  return static_cast<std::int64_t>(v);
}

std::string_view Text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 9) return 0;
  std::int64_t number = 0;
  std::memcpy(&number, data + 1, sizeof number);
  const std::string_view text = Text(data + 9, size - 9);

  Bytes integer;
  AppendInteger(integer, number);
  Check(DecodeInteger(integer) == number, "INTEGER does not decode to its value");

  Bytes octets;
  AppendOctetString(octets, text);
  const std::optional<Tlv> s = ReadTlv(octets, 0);
  Check(s && s->end == octets.size() && Text(octets.data() + s->value, s->length) == text,
        "OCTET STRING does not decode to its text");

  std::vector<std::uint32_t> arcs;
  const bool oid = ParseObjectId(text, arcs);
  if (oid) {
    Bytes encoded;
    AppendObjectId(encoded, arcs);
    Check(DecodeObjectId(encoded) == arcs, "OID does not decode to its arcs");
  }
  V1TrapType type;
  if (ParseV1TrapType(text, type)) Check(type.generic >= 0 && type.generic <= 6, "generic trap");

  // A whole trap of each version built from the text.
  const std::string community(text.substr(0, data[0]));
  Bytes v1 =
      BuildTrapV1({community, oid ? arcs : Oid{1, 3, 6, 1}, static_cast<std::uint32_t>(number),
                   type, static_cast<std::uint32_t>(number >> 32)});
  CheckNesting(v1, 0, v1.size());
  if (oid) {
    Bytes v2 = BuildTrapV2c({community, static_cast<std::int32_t>(number),
                             static_cast<std::uint32_t>(number >> 32), arcs});
    CheckNesting(v2, 0, v2.size());
  }
  return 0;
}
