/*
 * Encodes complete SNMP trap datagrams in BER for versions 1, 2c and 3 from caller-filled field
 * structs. The 2c and 3 builders share one trap PDU that holds the uptime and trap OID bindings.
 * Version 3 wraps that PDU in a scoped PDU placed after the USM security parameters and, when a
 * key is given, signs the finished bytes in place. ParseV1TrapType turns the user's trap OID text
 * into the version 1 generic and specific numbers.
 */
#include "snmp/engine/trap_messages.h"

#include <algorithm>

namespace ostrel::snmp::engine {

namespace {

const Oid kSysUpTime0 = {1, 3, 6, 1, 2, 1, 1, 3, 0};
const Oid kSnmpTrapOid0 = {1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0};
const Oid kStandardTraps = {1, 3, 6, 1, 6, 3, 1, 1, 5};
constexpr std::int32_t kMaxMessageSize = 65507;

// Builds the trap PDU with two bindings in fixed order, uptime first and then the trap OID, with
// zero error status and index; callers append it raw inside their own message sequence.
Bytes V2TrapPdu(std::int32_t request_id, std::uint32_t uptime, const Oid& trap_oid) {
  Bytes uptime_bind;
  AppendObjectId(uptime_bind, kSysUpTime0);
  AppendUnsigned32(uptime_bind, ber::kTimeTicks, uptime);
  Bytes trap_bind;
  AppendObjectId(trap_bind, kSnmpTrapOid0);
  AppendObjectId(trap_bind, trap_oid);
  Bytes bindings;
  AppendTlv(bindings, ber::kSequence, uptime_bind);
  AppendTlv(bindings, ber::kSequence, trap_bind);

  Bytes pdu;
  AppendInteger(pdu, request_id);
  AppendInteger(pdu, 0);  // error-status
  AppendInteger(pdu, 0);  // error-index
  AppendTlv(pdu, ber::kSequence, bindings);
  Bytes out;
  AppendTlv(out, ber::kTrapV2, pdu);
  return out;
}

}  // namespace

bool ParseV1TrapType(std::string_view text, V1TrapType& type) {
  Oid arcs;
  if (!ParseArcs(text, arcs)) return false;
  if (arcs.size() <= 2) {
    if (arcs[0] > 6) return false;
    type.generic = static_cast<int>(arcs[0]);
    type.specific = arcs.size() == 2 ? arcs[1] : 0;
    return true;
  }
  if (!ParseObjectId(text, arcs)) return false;
  if (arcs.size() == kStandardTraps.size() + 1 &&
      std::equal(kStandardTraps.begin(), kStandardTraps.end(), arcs.begin()) && arcs.back() >= 1 &&
      arcs.back() <= 6) {
    type.generic = static_cast<int>(arcs.back()) - 1;
    type.specific = 0;
    return true;
  }
  type.generic = 6;
  type.specific = arcs.back();
  return true;
}

Bytes BuildTrapV1(const TrapV1Fields& fields) {
  Bytes pdu;
  AppendObjectId(pdu, fields.enterprise);
  AppendIpAddress(pdu, fields.agent_address);
  AppendInteger(pdu, fields.type.generic);
  AppendInteger(pdu, fields.type.specific);
  AppendUnsigned32(pdu, ber::kTimeTicks, fields.uptime);
  // The variable bindings are sent as an empty sequence.
  AppendTlv(pdu, ber::kSequence, Bytes{});

  Bytes message;
  AppendInteger(message, 0);  // version-1
  AppendOctetString(message, fields.community);
  AppendTlv(message, ber::kTrapV1, pdu);
  Bytes out;
  AppendTlv(out, ber::kSequence, message);
  return out;
}

Bytes BuildTrapV2c(const TrapV2Fields& fields) {
  Bytes message;
  AppendInteger(message, 1);  // version-2c
  AppendOctetString(message, fields.community);
  const Bytes pdu = V2TrapPdu(fields.request_id, fields.uptime, fields.trap_oid);
  message.insert(message.end(), pdu.begin(), pdu.end());
  Bytes out;
  AppendTlv(out, ber::kSequence, message);
  return out;
}

Bytes BuildTrapV3(const TrapV3Fields& fields, std::optional<AuthKey> auth) {
  Bytes global;
  AppendInteger(global, fields.message_id);
  AppendInteger(global, kMaxMessageSize);
  // The flags octet is 1 when authenticating and 0 otherwise.
  AppendOctetString(global, Bytes{static_cast<std::uint8_t>(auth ? 0x01 : 0x00)});
  AppendInteger(global, 3);  // USM

  // The authentication parameters start as twelve zero octets; the HMAC is
  // computed over the whole message in that state and then written in place.
  Bytes usm;
  AppendOctetString(usm, fields.engine_id);
  AppendInteger(usm, fields.clock.boots);
  AppendInteger(usm, fields.clock.time);
  AppendOctetString(usm, fields.user);
  AppendOctetString(usm, auth ? Bytes(kAuthParameterSize, 0) : Bytes{});
  AppendOctetString(usm, Bytes{});  // no privacy
  Bytes usm_sequence;
  AppendTlv(usm_sequence, ber::kSequence, usm);

  Bytes scoped;
  AppendOctetString(scoped, fields.engine_id);
  AppendOctetString(scoped, std::string_view{});
  const Bytes pdu = V2TrapPdu(fields.request_id, fields.uptime, fields.trap_oid);
  scoped.insert(scoped.end(), pdu.begin(), pdu.end());

  Bytes message;
  AppendInteger(message, 3);
  AppendTlv(message, ber::kSequence, global);
  AppendOctetString(message, usm_sequence);
  // Taken before the scoped PDU is appended, so it marks the end of the security parameters octet
  // string within message.
  const std::size_t security_end = message.size();
  AppendTlv(message, ber::kSequence, scoped);
  Bytes out;
  AppendTlv(out, ber::kSequence, message);

  if (auth) {
    // The zeroed parameters sit right before the empty privacy string (2 octets)
    // at the end of the security parameters.
    const std::size_t offset =
        (out.size() - message.size()) + security_end - 2 - kAuthParameterSize;
    const Bytes mac = AuthParameters(auth->protocol, *auth->key, out);
    std::copy(mac.begin(), mac.end(), out.begin() + static_cast<std::ptrdiff_t>(offset));
  }
  return out;
}

}  // namespace ostrel::snmp::engine
