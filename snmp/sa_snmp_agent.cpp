/*
 * Wraps one engine instance behind the engine's table of C entry points: properties go through Set
 * and Get, methods through Do, and events come back through one static callback that hands them to
 * the std::function members. Every call fetches EngineEntryPoints() first and does nothing when
 * the entry point it needs is null. A non-zero engine result goes to RaiseEngineError, which
 * builds the error through the virtual CreateError and throws it with Raise(). While a handler
 * runs, an event's var parameters are held in member fields so that the handler's changes can be
 * written back into the engine's argument array.
 */
#include "snmp/sa_snmp_agent.h"

#include <cstdlib>
#include <vector>

#include "snmp/engine/sa_engine_abi.h"
#include "snmp/sa_engine_loader.h"

namespace ostrel::snmp {

namespace {

namespace abi = ostrel::snmp::engine;

// The text for code -1, used only when no engine instance can be made.
const char kCreateFailed[] = "SNMPAgent: Error creating component";

// Argument i points to a byte string whose length is in lengths[i], so zero bytes inside engine
// IDs and packets survive; a null pointer, a null lengths array or a length of 0 or less gives an
// empty string.
std::string BytesAt(const intptr_t* args, const int* lengths, int i) {
  const char* data = reinterpret_cast<const char*>(args[i]);
  if (data == nullptr || lengths == nullptr || lengths[i] <= 0) return std::string();
  return std::string(data, static_cast<std::size_t>(lengths[i]));
}

// Argument i is zero-terminated text; null gives an empty string.
std::string TextAt(const intptr_t* args, int i) {
  const char* text = reinterpret_cast<const char*>(args[i]);
  return text == nullptr ? std::string() : std::string(text);
}

// Integers travel in the same intptr_t array as pointers and are cut down to int here.
int IntAt(const intptr_t* args, int i) { return static_cast<int>(args[i]); }

// Number of arguments each event passes, by event number 1 to 10.
constexpr int kEventArgumentCount[11] = {0, 6, 8, 2, 12, 10, 10, 3, 4, 10, 10};

}  // namespace

// Passes this as the callback's user pointer so events find their agent. A missing Create leaves
// handle_ null, so the constructor throws before any setter runs.
TsaSNMPAgent::TsaSNMPAgent() {
  const SnmpEngineEntryPoints& engine = EngineEntryPoints();
  if (engine.Create != nullptr) handle_ = engine.Create(&EngineEventCallback, this, 0);
  if (handle_ == nullptr) RaiseEngineError(-1, kCreateFailed);
  try {
    // Each default has its own try, so one failing setter does not skip the ones after it.
    SetLocalEngineId(std::string());
  } catch (const EsaEngine&) {
  }
  try {
    SetLocalPort(161);
  } catch (const EsaEngine&) {
  }
  try {
    SetSNMPVersion(2);
  } catch (const EsaEngine&) {
  }
}

TsaSNMPAgent::~TsaSNMPAgent() {
  const SnmpEngineEntryPoints& engine = EngineEntryPoints();
  if (handle_ != nullptr && engine.Destroy != nullptr) engine.Destroy(handle_);
  handle_ = nullptr;
}

// Overriding this makes every error this component raises an EsaSNMPAgent, and Raise() throws it
// as that type.
std::unique_ptr<EsaEngine> TsaSNMPAgent::CreateError(int code, const std::string& text) const {
  return std::make_unique<EsaSNMPAgent>(code, text);
}

// With no text given, the engine's last-error text is used, so a Set that returns 5 is raised as
// "5: " followed by that text.
void TsaSNMPAgent::RaiseEngineError(int code, std::string text) const {
  const SnmpEngineEntryPoints& engine = EngineEntryPoints();
  if (text.empty() && engine.GetLastError != nullptr) {
    const char* last = engine.GetLastError(handle_);
    if (last != nullptr) text = last;
  }
  CreateError(code, text)->Raise();
  std::abort();  // Raise() always throws
}

// value carries either an integer or a pointer; length is used only for byte strings.
void TsaSNMPAgent::SetProperty(int property, intptr_t value, int length) {
  const SnmpEngineEntryPoints& engine = EngineEntryPoints();
  if (engine.Set == nullptr) return;
  const int result = engine.Set(handle_, property, 0, value, length);
  if (result != 0) RaiseEngineError(result, std::string());
}

// The engine takes the flag as 1 or 0.
void TsaSNMPAgent::SetActive(bool active) { SetProperty(abi::kPropActive, active ? 1 : 0, 0); }

// Get returns a pointer in its value and writes the length through its last argument, and the
// bytes are copied into a std::string at once.
std::string TsaSNMPAgent::LocalEngineId() const {
  const SnmpEngineEntryPoints& engine = EngineEntryPoints();
  if (engine.Get == nullptr) return std::string();
  int length = 0;
  const char* bytes =
      reinterpret_cast<const char*>(engine.Get(handle_, abi::kPropLocalEngineId, 0, &length));
  if (bytes == nullptr || length <= 0) return std::string();
  return std::string(bytes, static_cast<std::size_t>(length));
}

// data() and size() keep zero bytes in the ID; an empty string sends length 0, which the
// constructor uses to clear the ID.
void TsaSNMPAgent::SetLocalEngineId(const std::string& bytes) {
  SetProperty(abi::kPropLocalEngineId, reinterpret_cast<intptr_t>(bytes.data()),
              static_cast<int>(bytes.size()));
}

std::string TsaSNMPAgent::LocalHost() const {
  const SnmpEngineEntryPoints& engine = EngineEntryPoints();
  if (engine.Get == nullptr) return std::string();
  const char* text =
      reinterpret_cast<const char*>(engine.Get(handle_, abi::kPropLocalHost, 0, nullptr));
  return text == nullptr ? std::string() : std::string(text);
}

void TsaSNMPAgent::SetLocalHost(const std::string& host) {
  // Text is passed zero-terminated with length 0, unlike the engine ID.
  SetProperty(abi::kPropLocalHost, reinterpret_cast<intptr_t>(host.c_str()), 0);
}

int TsaSNMPAgent::LocalPort() const {
  const SnmpEngineEntryPoints& engine = EngineEntryPoints();
  if (engine.Get == nullptr) return 0;
  // The port comes back as Get's value itself, not through a pointer.
  return static_cast<int>(engine.Get(handle_, abi::kPropLocalPort, 0, nullptr));
}

void TsaSNMPAgent::SetLocalPort(int port) { SetProperty(abi::kPropLocalPort, port, 0); }

void TsaSNMPAgent::SetSNMPVersion(int version) { SetProperty(abi::kPropSnmpVersion, version, 0); }

int TsaSNMPAgent::GetProperty12() const {
  const SnmpEngineEntryPoints& engine = EngineEntryPoints();
  if (engine.Get == nullptr) return 0;
  // The value read is kPropBoundPort; 0 when Get is missing.
  return static_cast<int>(engine.Get(handle_, abi::kPropBoundPort, 0, nullptr));
}

// The pointers refer to the caller's strings, so those must outlive the call. SendTrap, for
// example, passes {host, oid, 0} with count 2 and reads the reply from values[2].
std::string TsaSNMPAgent::Do(int method, std::initializer_list<const std::string*> arguments) {
  const SnmpEngineEntryPoints& engine = EngineEntryPoints();
  if (engine.Do == nullptr) return std::string();
  // The engine reads the caller's own texts: no copies of a password are made.
  std::vector<intptr_t> values;
  for (const std::string* argument : arguments) {
    values.push_back(reinterpret_cast<intptr_t>(argument->c_str()));
  }
  // The extra slot at index count is where the engine leaves its reply pointer.
  values.push_back(0);
  std::vector<int> lengths(values.size(), 0);
  const int count = static_cast<int>(arguments.size());
  const int result = engine.Do(handle_, method, count, values.data(), lengths.data());
  if (result != 0) RaiseEngineError(result, std::string());
  // Read only after a zero result; a null reply gives an empty string.
  const char* reply = reinterpret_cast<const char*>(values[static_cast<std::size_t>(count)]);
  return reply == nullptr ? std::string() : std::string(reply);
}

std::string TsaSNMPAgent::Config(const std::string& configuration_string) {
  // Returns the engine's reply text for the setting.
  return Do(abi::kMethodConfig, {&configuration_string});
}

void TsaSNMPAgent::Reset() { Do(abi::kMethodReset, {}); }

void TsaSNMPAgent::SendTrapV3(const std::string& remote_host, const std::string& trap_oid,
                              const std::string& user, const std::string& password) {
  Do(abi::kMethodSendTrapV3, {&remote_host, &trap_oid, &user, &password});
}

void TsaSNMPAgent::SendTrap(const std::string& remote_host, const std::string& trap_oid) {
  Do(abi::kMethodSendTrap, {&remote_host, &trap_oid});
}

// The static function is what the engine can call; user is the this passed to Create. Every path
// returns 0 to the engine.
intptr_t TsaSNMPAgent::EngineEventCallback(void* user, int event_id, int argc, intptr_t* args,
                                           int* lengths) {
  auto* agent = static_cast<TsaSNMPAgent*>(user);
  if (agent == nullptr || event_id < 1 || event_id > 10 || args == nullptr) return 0;
  // This check keeps DispatchEvent's fixed indices in bounds: event 4 reads up to args[11], so it
  // needs at least 12 arguments.
  if (argc < kEventArgumentCount[event_id]) return 0;
  try {
    agent->DispatchEvent(event_id, argc, args, lengths);
  } catch (...) {
    // A handler's failure must not unwind into the engine.
  }
  return 0;
}

// Each handler runs only when it is set; with no handler the engine's arguments stay as they were.
void TsaSNMPAgent::DispatchEvent(int event_id, int argc, intptr_t* args, int* lengths) {
  switch (event_id) {
    case 1:
      if (OnBadPacket) {
        // The flag starts as the engine's value, the handler may change it, and it goes back as 1
        // or 0.
        event_flags_[0] = args[5] != 0;
        OnBadPacket(*this, BytesAt(args, lengths, 0), TextAt(args, 1), IntAt(args, 2),
                    IntAt(args, 3), TextAt(args, 4), event_flags_[0]);
        args[5] = event_flags_[0] ? 1 : 0;
      }
      break;
    case 2:
      if (OnDiscoveryRequest) {
        event_flags_[1] = args[7] != 0;
        OnDiscoveryRequest(*this, BytesAt(args, lengths, 0), IntAt(args, 1), IntAt(args, 2),
                           TextAt(args, 3), IntAt(args, 4), TextAt(args, 5), IntAt(args, 6),
                           event_flags_[1]);
        args[7] = event_flags_[1] ? 1 : 0;
      }
      break;
    case 3:
      if (OnError) OnError(*this, IntAt(args, 0), TextAt(args, 1));
      break;
    case 4:
      if (OnGetBulkRequest) {
        // The error index and status are args[9] and args[10], written back after the handler
        // returns.
        event_integers_[0] = IntAt(args, 9);
        event_integers_[1] = IntAt(args, 10);
        OnGetBulkRequest(*this, IntAt(args, 0), IntAt(args, 1), TextAt(args, 2), TextAt(args, 3),
                         IntAt(args, 4), TextAt(args, 5), IntAt(args, 6), IntAt(args, 7),
                         IntAt(args, 8), event_integers_[0], event_integers_[1], TextAt(args, 11));
        args[9] = event_integers_[0];
        args[10] = event_integers_[1];
      }
      break;
    case 5:
    case 6:
    case 10: {
      // Events 5, 6 and 10 share one signature and argument layout, so only the handler chosen
      // differs.
      const TRequestEvent& handler =
          event_id == 5 ? OnGetNextRequest : (event_id == 6 ? OnGetRequest : OnSetRequest);
      if (handler) {
        event_integers_[2] = IntAt(args, 7);
        event_integers_[3] = IntAt(args, 8);
        handler(*this, IntAt(args, 0), IntAt(args, 1), TextAt(args, 2), TextAt(args, 3),
                IntAt(args, 4), TextAt(args, 5), IntAt(args, 6), event_integers_[2],
                event_integers_[3], TextAt(args, 9));
        args[7] = event_integers_[2];
        args[8] = event_integers_[3];
      }
      break;
    }
    case 7:
      if (OnGetUserPassword) {
        // The password is kept in a member so that the pointer put into args[2] still points at
        // live text after this function returns, until the next password event.
        event_text_ = TextAt(args, 2);
        OnGetUserPassword(*this, IntAt(args, 0), TextAt(args, 1), event_text_);
        args[2] = reinterpret_cast<intptr_t>(event_text_.c_str());
        // The length is reported only when the engine supplied a lengths array.
        if (lengths != nullptr) lengths[2] = static_cast<int>(event_text_.size());
      }
      break;
    case 8:
      if (OnPacketTrace) {
        // Trace and report events are read-only: nothing is written back.
        OnPacketTrace(*this, BytesAt(args, lengths, 0), IntAt(args, 1), TextAt(args, 2),
                      IntAt(args, 3));
      }
      break;
    case 9:
      if (OnReport) {
        OnReport(*this, IntAt(args, 0), IntAt(args, 1), TextAt(args, 2), TextAt(args, 3),
                 IntAt(args, 4), TextAt(args, 5), IntAt(args, 6), IntAt(args, 7), IntAt(args, 8),
                 TextAt(args, 9));
      }
      break;
    default:
      break;
  }
}

}  // namespace ostrel::snmp
