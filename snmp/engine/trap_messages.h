// Whole trap messages as they go on the wire, one builder per SNMP version.
// Pure functions of their fields: the instance supplies clock, counters and keys.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "snmp/engine/ber.h"
#include "snmp/engine/engine_identity.h"
#include "snmp/engine/usm.h"

namespace ostrel::snmp::engine {

using Oid = std::vector<std::uint32_t>;

// Generic and specific trap of a version 1 trap, from the trap OID text.
// "G.S" (the form the alarm options window asks for) gives generic G (0 to 6)
// and specific S; "G" alone gives specific 0. A longer OID is taken the way
// RFC 3584 maps a version 2 trap OID: the standard traps 1.3.6.1.6.3.1.1.5.N
// give generic N-1, any other OID gives generic 6 (enterprise specific) with
// its last arc as the specific trap. False for text that is none of these.
struct V1TrapType {
  int generic = 0;
  std::uint32_t specific = 0;
};
bool ParseV1TrapType(std::string_view text, V1TrapType& type);

struct TrapV1Fields {
  std::string community;
  Oid enterprise;
  std::uint32_t agent_address = 0;  // host byte order
  V1TrapType type;
  std::uint32_t uptime = 0;  // hundredths of a second
};
Bytes BuildTrapV1(const TrapV1Fields& fields);

struct TrapV2Fields {
  std::string community;
  std::int32_t request_id = 0;
  std::uint32_t uptime = 0;
  Oid trap_oid;
};
Bytes BuildTrapV2c(const TrapV2Fields& fields);

struct TrapV3Fields {
  std::int32_t message_id = 0;
  Bytes engine_id;
  EngineClock clock{};
  std::string user;
  std::int32_t request_id = 0;
  std::uint32_t uptime = 0;
  Oid trap_oid;
};
// authNoPriv when `auth` holds a protocol and its localised key, else
// noAuthNoPriv.
struct AuthKey {
  AuthProtocol protocol;
  const SecureBytes* key;
};
Bytes BuildTrapV3(const TrapV3Fields& fields, std::optional<AuthKey> auth);

}  // namespace ostrel::snmp::engine
