/*
 * Implements one agent instance behind the numeric Set/Get/Do entry points. Each entry point takes
 * the instance lock and then runs its work through Guarded, which turns thrown EngineErrors and
 * other exceptions into a result code plus last_error_ text. Do dispatches to Config, Reset,
 * SendTrap and SendTrapV3. The two trap senders check the SNMP version and their inputs, fill a
 * fields struct from the instance settings and the request and message counters, encode it, and
 * pass it to Transmit. Transmit sends the datagram over socket_ and then reports it through the
 * event callback.
 */
#include "snmp/engine/agent_instance.h"

#include <arpa/inet.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>

#include "snmp/engine/engine_identity.h"
#include "snmp/engine/trap_messages.h"

namespace ostrel::snmp::engine {

namespace {

const char kDefaultEnterprise[] = "1.3.6.1.4.1.57207";
constexpr int kDefaultTrapPort = 162;

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// With a positive length the exact number of bytes is taken, embedded zeros included. With no
// lengths array, or a length of 0 or less, the text is read up to its terminating zero; a null
// pointer gives an empty string.
std::string ArgumentText(const intptr_t* args, const int* lengths, int i) {
  const char* text = reinterpret_cast<const char*>(args[i]);
  if (text == nullptr) return std::string();
  const int length = lengths != nullptr ? lengths[i] : 0;
  return length > 0 ? std::string(text, static_cast<std::size_t>(length)) : std::string(text);
}

bool ParsePort(const std::string& text, int& port) {
  // Limiting the text to five digits keeps value at most 99999, so the int cannot overflow.
  // Leading zeros are allowed ("00162" gives 162), but "0" is rejected.
  if (text.empty() || text.size() > 5) return false;
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > 65535) return false;
  port = value;
  return true;
}

std::string AddressText(std::uint32_t address) {
  in_addr in{};
  in.s_addr = htonl(address);
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &in, text, sizeof text);
  return text;
}

// Our copy of a password is wiped however the call ends.
struct WipeOnExit {
  std::string& text;
  ~WipeOnExit() { OPENSSL_cleanse(text.data(), text.size()); }
};

void RequireArguments(int argc, int wanted, const char* method) {
  if (argc != wanted) {
    throw EngineError(kArgumentCount, std::string(method) + " takes " + std::to_string(wanted) +
                                          " arguments, got " + std::to_string(argc));
  }
}

std::uint32_t Destination(const std::string& host) {
  // An empty host is rejected here, before name resolution is tried.
  if (host.empty()) throw EngineError(kBadRemoteHost, "The trap destination is empty");
  return ResolveIpv4(host);
}

}  // namespace

AgentInstance::AgentInstance(SaEngineEventCallback callback, void* user)
    : callback_(callback),
      user_(user),
      started_(std::chrono::steady_clock::now()),
      enterprise_(kDefaultEnterprise) {}

template <typename Body>
int AgentInstance::Guarded(Body&& body) noexcept {
  try {
    last_error_.clear();
    body();
    return kOk;
  } catch (const EngineError& e) {
    last_error_ = e.what();
    return e.code();
  } catch (const std::bad_alloc&) {
    last_error_ = "Out of memory";
    return kInternal;
  } catch (const std::exception& e) {
    last_error_ = std::string("Internal engine failure: ") + e.what();
    return kInternal;
  } catch (...) {
    last_error_ = "Internal engine failure";
    return kInternal;
  }
}

int AgentInstance::Set(int property, int index, intptr_t value, int length) noexcept {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return Guarded([&] { SetProperty(property, value, length); });
}

intptr_t AgentInstance::Get(int property, int index, int* length) noexcept {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  intptr_t result = 0;
  // The result code is dropped, and on failure the caller receives 0; only LastError() tells a
  // failed read apart from a real value of 0.
  Guarded([&] { result = GetProperty(property, length); });
  return result;
}

int AgentInstance::Do(int method, int argc, intptr_t* args, int* lengths) noexcept {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return Guarded([&] {
    if (argc < 0 || (argc > 0 && args == nullptr)) {
      throw EngineError(kArgumentCount, "Missing method arguments");
    }
    switch (method) {
      case kMethodConfig:
        RequireArguments(argc, 1, "Config");
        // The reply is kept in reply_ and its pointer is stored in args[1]; that pointer stays
        // valid until reply_ is assigned again by the next Config call.
        reply_ = Config(ArgumentText(args, lengths, 0));
        args[1] = reinterpret_cast<intptr_t>(reply_.c_str());
        break;
      case kMethodReset:
        RequireArguments(argc, 0, "Reset");
        Reset();
        break;
      case kMethodSendTrapV3: {
        RequireArguments(argc, 4, "SendTrapV3");
        std::string password = ArgumentText(args, lengths, 3);
        const WipeOnExit wipe{password};
        SendTrapV3(ArgumentText(args, lengths, 0), ArgumentText(args, lengths, 1),
                   ArgumentText(args, lengths, 2), password);
        break;
      }
      case kMethodSendTrap:
        RequireArguments(argc, 2, "SendTrap");
        SendTrap(ArgumentText(args, lengths, 0), ArgumentText(args, lengths, 1));
        break;
      default:
        throw EngineError(kUnknownMethod, "Unknown method number " + std::to_string(method));
    }
  });
}

const char* AgentInstance::LastError() noexcept {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return last_error_.c_str();
}

void AgentInstance::SetProperty(int property, intptr_t value, int length) {
  switch (property) {
    case kPropActive:
      if (value != 0) {
        active_ = true;
        // Activate takes local_host_ and local_port_ as they stand now, so the local host and port
        // must be set before the instance is activated.
        socket_.Activate(local_host_, local_port_);
      } else {
        active_ = false;
        socket_.Deactivate();
      }
      return;
    case kPropLocalEngineId: {
      const char* bytes = reinterpret_cast<const char*>(value);
      if (length < 0 || (length > 0 && bytes == nullptr)) {
        throw EngineError(kBadPropertyValue, "Invalid local engine ID");
      }
      // Exactly length bytes are copied, so the ID may hold zero bytes; a length of 0 with a null
      // pointer stores an empty ID.
      local_engine_id_.assign(bytes == nullptr ? "" : bytes, static_cast<std::size_t>(length));
      return;
    }
    case kPropLocalHost: {
      const char* text = reinterpret_cast<const char*>(value);
      local_host_ = text == nullptr ? std::string() : std::string(text);
      return;
    }
    case kPropLocalPort:
      if (value < 0 || value > 65535) {
        throw EngineError(kBadPropertyValue,
                          "Local port " + std::to_string(value) + " is outside 0 to 65535");
      }
      local_port_ = static_cast<int>(value);
      return;
    case kPropSnmpVersion:
      if (value < 1 || value > 3) {
        throw EngineError(kBadPropertyValue,
                          "SNMP version " + std::to_string(value) + " is not 1, 2 or 3");
      }
      version_ = static_cast<int>(value);
      return;
    case kPropBoundPort:
      // Bound port is reported by the socket and can only be read.
      throw EngineError(kPropertyAccess, "Property 12 is read-only");
    default:
      throw EngineError(kUnknownProperty, "Unknown property number " + std::to_string(property));
  }
}

intptr_t AgentInstance::GetProperty(int property, int* length) {
  switch (property) {
    case kPropActive:
      return active_ ? 1 : 0;
    case kPropLocalEngineId:
      if (length != nullptr) *length = static_cast<int>(local_engine_id_.size());
      return reinterpret_cast<intptr_t>(local_engine_id_.data());
    case kPropLocalHost:
      // The host is copied into text_result_, so the returned pointer stays valid through later
      // Sets of the local host, until the next Get of this property.
      text_result_ = local_host_;
      if (length != nullptr) *length = static_cast<int>(text_result_.size());
      return reinterpret_cast<intptr_t>(text_result_.c_str());
    case kPropLocalPort:
      return local_port_;
    case kPropSnmpVersion:
      return version_;
    case kPropBoundPort:
      return socket_.BoundPort();
    default:
      throw EngineError(kUnknownProperty, "Unknown property number " + std::to_string(property));
  }
}

std::string AgentInstance::Config(const std::string& setting) {
  const std::size_t equals = setting.find('=');
  // Without '=' the whole text is the name and the call only reads. For example, "TrapPort=200"
  // gives the name "trapport" and the value "200", and the reply is "200".
  const std::string name = Lower(setting.substr(0, equals));
  const bool writing = equals != std::string::npos;
  const std::string value = writing ? setting.substr(equals + 1) : std::string();
  auto bad_value = [&](const char* what) {
    return EngineError(kBadSettingValue, "Invalid value \"" + value + "\" for " + what);
  };

  if (name == "trapport") {
    // ParsePort writes trap_port_ only on success, so a rejected value leaves the old port in
    // place.
    if (writing && !ParsePort(value, trap_port_)) throw bad_value("TrapPort (1 to 65535)");
    return std::to_string(trap_port_);
  }
  if (name == "trapcommunity") {
    if (writing) community_ = value;
    return community_;
  }
  if (name == "trapenterprise") {
    if (writing) {
      Oid arcs;
      if (!ParseObjectId(value, arcs))
        throw bad_value("TrapEnterprise (an OID such as 1.3.6.1.4.1.9)");
      // The OID is stored without its leading dot: ".1.3.6.1.4.1.9" is kept as "1.3.6.1.4.1.9".
      enterprise_ = value.front() == '.' ? value.substr(1) : value;
    }
    return enterprise_;
  }
  if (name == "authprotocol") {
    if (writing) {
      const std::string protocol = Lower(value);
      if (protocol == "md5") {
        auth_protocol_ = AuthProtocol::kMd5;
      } else if (protocol == "sha" || protocol == "sha1") {
        auth_protocol_ = AuthProtocol::kSha1;
      } else {
        throw bad_value("AuthProtocol (MD5 or SHA)");
      }
    }
    return auth_protocol_ == AuthProtocol::kMd5 ? "MD5" : "SHA";
  }
  // The error repeats the setting name as it was given, not the lowercased form.
  throw EngineError(kUnknownSetting,
                    "Unknown configuration setting \"" + setting.substr(0, equals) + "\"");
}

void AgentInstance::Reset() {
  trap_port_ = kDefaultTrapPort;
  community_ = "public";
  enterprise_ = kDefaultEnterprise;
}

std::uint32_t AgentInstance::UpTime() const {
  const auto elapsed = std::chrono::steady_clock::now() - started_;
  // Gives the time in hundredths of a second, the TimeTicks unit. The 32-bit cast wraps after
  // about 497 days.
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() / 10);
}

void AgentInstance::SendTrap(const std::string& host, const std::string& trap_oid) {
  if (version_ == 3) {
    throw EngineError(kWrongVersion, "SendTrap sends SNMP version 1 and 2c traps; use SendTrapV3");
  }
  Bytes datagram;
  std::uint32_t address = 0;
  if (version_ == 1) {
    TrapV1Fields fields;
    if (!ParseV1TrapType(trap_oid, fields.type)) {
      throw EngineError(kBadTrapOid, "Invalid version 1 trap \"" + trap_oid +
                                         "\" (GenericTrap.SpecificTrap, generic 0 to 6)");
    }
    // The host is resolved only after the trap text has been checked, so a bad trap reports
    // kBadTrapOid without any lookup.
    address = Destination(host);
    fields.community = community_;
    // The return value is not checked because enterprise_ only ever holds the default or a value
    // that Config has already parsed.
    ParseObjectId(enterprise_, fields.enterprise);
    fields.agent_address =
        local_host_.empty() ? OutgoingAddress(address) : ResolveIpv4(local_host_);
    fields.uptime = UpTime();
    datagram = BuildTrapV1(fields);
  } else {
    TrapV2Fields fields;
    if (!ParseObjectId(trap_oid, fields.trap_oid)) {
      throw EngineError(kBadTrapOid, "Invalid trap OID \"" + trap_oid + "\"");
    }
    address = Destination(host);
    fields.community = community_;
    fields.request_id = next_request_id_;
    fields.uptime = UpTime();
    datagram = BuildTrapV2c(fields);
    // The request ID advances only on the v2c path and wraps from INT32_MAX to 1, so it never
    // becomes 0 or negative.
    next_request_id_ = next_request_id_ == INT32_MAX ? 1 : next_request_id_ + 1;
  }
  Transmit(address, datagram);
}

void AgentInstance::SendTrapV3(const std::string& host, const std::string& trap_oid,
                               const std::string& user, const std::string& password) {
  if (version_ != 3) {
    throw EngineError(kWrongVersion, "SendTrapV3 needs SNMP version 3; the agent is set to " +
                                         std::string(version_ == 1 ? "1" : "2c"));
  }
  TrapV3Fields fields;
  if (!ParseObjectId(trap_oid, fields.trap_oid)) {
    throw EngineError(kBadTrapOid, "Invalid trap OID \"" + trap_oid + "\"");
  }
  if (user.empty() || user.size() > 32) {
    throw EngineError(kBadUserName, "The user name must be 1 to 32 characters long");
  }
  // An empty password is allowed and means the trap is sent without authentication; any other
  // password must reach kMinPasswordLength.
  if (!password.empty() && password.size() < kMinPasswordLength) {
    throw EngineError(kPasswordTooShort,
                      "The authentication password must be at least 8 characters long");
  }
  fields.engine_id = local_engine_id_.empty() ? HostEngineId() : WireEngineId(local_engine_id_);
  // A generated ID always passes this check (5 prefix octets plus 1 to 27 name octets). A stored
  // ID is checked after any hex decoding, so "0x" followed by ten hex digits counts as 5 octets.
  if (fields.engine_id.size() < 5 || fields.engine_id.size() > 32) {
    throw EngineError(kBadEngineId, "The local engine ID must be 5 to 32 octets long, it has " +
                                        std::to_string(fields.engine_id.size()));
  }
  const std::uint32_t address = Destination(host);
  fields.message_id = next_message_id_;
  fields.request_id = next_request_id_;
  fields.clock = EngineClockNow();
  fields.user = user;
  fields.uptime = UpTime();
  std::optional<AuthKey> auth;
  if (!password.empty()) {
    // The localized key comes from key_cache_ for this protocol, password and engine ID, and
    // AuthKey holds only a pointer to the cached entry.
    auth = AuthKey{auth_protocol_, &key_cache_.Get(auth_protocol_, password, fields.engine_id)};
  }
  const Bytes datagram = BuildTrapV3(fields, auth);
  // Both counters advance only after encoding succeeds, each wrapping from INT32_MAX to 1.
  next_message_id_ = next_message_id_ == INT32_MAX ? 1 : next_message_id_ + 1;
  next_request_id_ = next_request_id_ == INT32_MAX ? 1 : next_request_id_ + 1;
  Transmit(address, datagram);
}

void AgentInstance::Transmit(std::uint32_t address, const Bytes& datagram) {
  // The trap port is always 1 to 65535 (the default or a value ParsePort accepted), so the
  // narrowing cast keeps it intact.
  socket_.Send(address, static_cast<std::uint16_t>(trap_port_), datagram);
  if (callback_ == nullptr) return;
  const std::string address_text = AddressText(address);
  // Trace layout: the datagram with its byte count in lengths[0], the direction, the address as
  // text, and the port. The text buffer lives only until this call returns.
  intptr_t args[4] = {reinterpret_cast<intptr_t>(datagram.data()), kDirectionSent,
                      reinterpret_cast<intptr_t>(address_text.c_str()), trap_port_};
  int lengths[4] = {static_cast<int>(datagram.size()), 0, 0, 0};
  callback_(user_, kEventPacketTrace, 4, args, lengths);
}

}  // namespace ostrel::snmp::engine
