// One engine instance: its local settings, its trap settings, its socket and
// its last error. Set/Get/Do follow the numbers of sa_engine_abi.h and turn
// every failure into a result code plus the last-error text; nothing throws
// out of them. Calls on one instance are serialised by its own lock (held
// while the event callback runs, and re-entrant for calls made from it).
//
// Config settings (names without regard to case, "Name=value"; "Name" alone
// reads the value): TrapPort (1..65535, default 162), TrapCommunity (any text,
// default "public"), TrapEnterprise (an OID, default 1.3.6.1.4.1.57207),
// AuthProtocol (MD5 or SHA, default MD5). The reply is the setting's value
// after the call. Reset restores TrapPort, TrapCommunity and TrapEnterprise;
// AuthProtocol stays as configured.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "snmp/engine/ber.h"
#include "snmp/engine/engine_error.h"
#include "snmp/engine/sa_engine_abi.h"
#include "snmp/engine/trap_socket.h"
#include "snmp/engine/usm.h"

namespace ostrel::snmp::engine {

class AgentInstance {
 public:
  AgentInstance(SaEngineEventCallback callback, void* user);
  AgentInstance(const AgentInstance&) = delete;
  AgentInstance& operator=(const AgentInstance&) = delete;

  int Set(int property, int index, intptr_t value, int length) noexcept;
  intptr_t Get(int property, int index, int* length) noexcept;
  int Do(int method, int argc, intptr_t* args, int* lengths) noexcept;
  const char* LastError() noexcept;

  std::size_t key_derivations() const { return key_cache_.derivations(); }

 private:
  template <typename Body>
  int Guarded(Body&& body) noexcept;

  void SetProperty(int property, intptr_t value, int length);
  intptr_t GetProperty(int property, int* length);
  std::string Config(const std::string& setting);
  void Reset();
  void SendTrap(const std::string& host, const std::string& trap_oid);
  void SendTrapV3(const std::string& host, const std::string& trap_oid, const std::string& user,
                  const std::string& password);
  void Transmit(std::uint32_t address, const Bytes& datagram);
  std::uint32_t UpTime() const;

  std::recursive_mutex mutex_;
  SaEngineEventCallback callback_;
  void* user_;
  const std::chrono::steady_clock::time_point started_;

  bool active_ = false;
  std::string local_engine_id_;
  std::string local_host_;
  int local_port_ = 161;
  int version_ = 2;
  int trap_port_ = 162;
  std::string community_ = "public";
  std::string enterprise_;
  AuthProtocol auth_protocol_ = AuthProtocol::kMd5;

  std::int32_t next_request_id_ = 1;
  std::int32_t next_message_id_ = 1;
  TrapSocket socket_;
  LocalizedKeyCache key_cache_;

  std::string last_error_;
  std::string text_result_;
  std::string reply_;
};

}  // namespace ostrel::snmp::engine
