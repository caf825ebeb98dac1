// Octets written as spaced hexadecimal text in tests ("00 1B 41").
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace ostrel::smpp::testing {

// Each whitespace-separated token is parsed as base 16. A non-hex token makes stoul throw, and a
// value above FF keeps only its low octet.
inline std::vector<uint8_t> Hex(const std::string& text) {
  std::vector<uint8_t> out;
  std::istringstream in(text);
  std::string pair;
  while (in >> pair) out.push_back(static_cast<uint8_t>(std::stoul(pair, nullptr, 16)));
  return out;
}

// Two upper-case digits per octet with single spaces between them; an empty input gives "".
inline std::string Spaced(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string s;
  for (uint8_t b : bytes) {
    if (!s.empty()) s.push_back(' ');
    s.push_back(kDigits[b >> 4]);
    s.push_back(kDigits[b & 15]);
  }
  return s;
}

// Each char is taken as one octet, so text holding NULs or high bytes compares like any other
// octets.
inline std::string Spaced(const std::string& octets) {
  return Spaced(std::vector<uint8_t>(octets.begin(), octets.end()));
}

}  // namespace ostrel::smpp::testing
