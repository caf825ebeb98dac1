/*
 * Builds the engine ID and the engine clock that go into SNMPv3 messages. A host-derived ID is a
 * fixed five-octet prefix followed by the host name, while a stored ID is hex-decoded or used byte
 * for byte. The clock is taken from wall-clock seconds relative to kEngineClockEpoch.
 */
#include "snmp/engine/engine_identity.h"

#include <unistd.h>

#include <ctime>

namespace ostrel::snmp::engine {

Bytes GeneratedEngineId(std::string_view host_name) {
  if (host_name.empty()) host_name = "localhost";
  // Cutting the name to 27 octets keeps the ID at 32 octets at most (5 prefix octets plus the
  // name), which is the upper limit SendTrapV3 enforces.
  if (host_name.size() > 27) host_name = host_name.substr(0, 27);
  Bytes id{static_cast<std::uint8_t>(0x80 | (kEnterpriseNumber >> 24)),
           static_cast<std::uint8_t>(kEnterpriseNumber >> 16),
           static_cast<std::uint8_t>(kEnterpriseNumber >> 8),
           static_cast<std::uint8_t>(kEnterpriseNumber), 0x04};
  for (const char c : host_name) id.push_back(static_cast<std::uint8_t>(c));
  return id;
}

Bytes HostEngineId() {
  char name[256] = {};
  // The buffer is zeroed and the call writes at most 255 bytes, so the name always ends in a zero.
  // On failure the name is empty and "localhost" is used.
  if (gethostname(name, sizeof name - 1) != 0) name[0] = '\0';
  return GeneratedEngineId(name);
}

namespace {
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

Bytes WireEngineId(const std::string& stored) {
  const bool hex_prefix =
      stored.size() > 2 && stored[0] == '0' && (stored[1] == 'x' || stored[1] == 'X');
  // An even total length means an even number of hex digits after "0x"; for example, "0x8000DF77"
  // decodes to 4 octets. "0x" on its own is used byte for byte.
  if (hex_prefix && stored.size() % 2 == 0) {
    Bytes decoded;
    bool valid = true;
    for (std::size_t i = 2; i < stored.size() && valid; i += 2) {
      const int high = HexValue(stored[i]);
      const int low = HexValue(stored[i + 1]);
      valid = high >= 0 && low >= 0;
      decoded.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    // If any character is not a hex digit, the partial result is discarded and the text is used as
    // it is.
    if (valid) return decoded;
  }
  return Bytes(stored.begin(), stored.end());
}

EngineClock EngineClockAt(std::int64_t unix_seconds) {
  std::int64_t time = unix_seconds - kEngineClockEpoch;
  if (time < 0) time = 0;
  // Time is clamped to 0 to 2^31-1. For example, 60 seconds after the epoch gives {1, 60}, and any
  // moment before it gives time 0.
  if (time > 0x7FFFFFFF) time = 0x7FFFFFFF;
  return EngineClock{1, time};
}

EngineClock EngineClockNow() {
  return EngineClockAt(static_cast<std::int64_t>(std::time(nullptr)));
}

}  // namespace ostrel::snmp::engine
