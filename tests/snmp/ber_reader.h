// Reads BER back in the tests: a tree of TLVs with each node's raw bytes, so
// a test can pick variable fields (uptime, engine time) out of a packet and
// check everything else byte for byte.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/snmp/test_bytes.h"

namespace ostrel::snmp::test {

struct BerNode {
  std::uint8_t tag = 0;
  Bytes raw;    // tag, length and value
  Bytes value;  // contents only
  std::vector<BerNode> children;

  const BerNode& at(std::size_t i) const { return children.at(i); }
  std::int64_t integer() const {
    std::int64_t v = value.empty() || (value[0] & 0x80) == 0 ? 0 : -1;
    for (const std::uint8_t b : value) v = (v << 8) | b;
    return v;
  }
  std::string text() const { return std::string(value.begin(), value.end()); }
  std::string oid() const {
    std::string out;
    std::uint64_t arc = 0;
    bool first = true;
    for (const std::uint8_t b : value) {
      arc = (arc << 7) | (b & 0x7F);
      if (b & 0x80) continue;
      if (first) {
        const std::uint64_t top = arc < 80 ? arc / 40 : 2;
        out = std::to_string(top) + "." + std::to_string(arc - top * 40);
        first = false;
      } else {
        out += "." + std::to_string(arc);
      }
      arc = 0;
    }
    return out;
  }
};

// Parses one TLV at `pos` (constructed tags recursively); nothing on bad input.
inline std::optional<BerNode> ParseBer(const Bytes& in, std::size_t& pos) {
  if (pos + 2 > in.size()) return std::nullopt;
  const std::size_t start = pos;
  BerNode node;
  node.tag = in[pos++];
  std::size_t length = in[pos++];
  if (length & 0x80) {
    const std::size_t count = length & 0x7F;
    if (count == 0 || count > 4 || pos + count > in.size()) return std::nullopt;
    length = 0;
    for (std::size_t i = 0; i < count; ++i) length = (length << 8) | in[pos++];
  }
  if (pos + length > in.size()) return std::nullopt;
  node.value.assign(in.begin() + static_cast<std::ptrdiff_t>(pos),
                    in.begin() + static_cast<std::ptrdiff_t>(pos + length));
  node.raw.assign(in.begin() + static_cast<std::ptrdiff_t>(start),
                  in.begin() + static_cast<std::ptrdiff_t>(pos + length));
  if (node.tag & 0x20) {
    std::size_t inner = 0;
    while (inner < node.value.size()) {
      auto child = ParseBer(node.value, inner);
      if (!child) return std::nullopt;
      node.children.push_back(std::move(*child));
    }
  }
  pos += length;
  return node;
}

inline std::optional<BerNode> ParseBer(const Bytes& in) {
  std::size_t pos = 0;
  auto node = ParseBer(in, pos);
  if (!node || pos != in.size()) return std::nullopt;
  return node;
}

}  // namespace ostrel::snmp::test
