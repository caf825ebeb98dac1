// TsaSNMPAgent: one instance of the trap engine as a component.
//
// The constructor creates the engine instance (EsaSNMPAgent -1 "SNMPAgent:
// Error creating component" when the engine is not loaded, lacks
// SNMPAgent_Create, or the engine returns no instance), then sets an empty
// LocalEngineId, LocalPort 161 and version 2, ignoring failures. Setters and
// methods raise EsaSNMPAgent(code, engine's last-error text) on a non-zero
// engine result; with their entry point missing they do nothing and getters
// return "" or 0. Events are relayed from the engine on the engine's calling
// thread; an exception from a handler is swallowed there.
//
// The component itself does not serialise calls. A caller that drives the
// shared agent through a whole sequence (deactivate, local settings,
// activate, version, reset, config, send) holds LockSequence() across it, so
// two senders never interleave (see trap_sequence.h).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "snmp/sa_core.h"
#include "snmp/sa_events.h"

namespace ostrel::snmp {

class TsaSNMPAgent : public TsaCore {
 public:
  TsaSNMPAgent();
  ~TsaSNMPAgent() override;

  // Events, in the engine's order of numbers 1 to 10.
  TBadPacketEvent OnBadPacket;
  TDiscoveryRequestEvent OnDiscoveryRequest;
  TErrorEvent OnError;
  TGetBulkRequestEvent OnGetBulkRequest;
  TGetNextRequestEvent OnGetNextRequest;
  TGetRequestEvent OnGetRequest;
  TGetUserPasswordEvent OnGetUserPassword;
  TPacketTraceEvent OnPacketTrace;
  TReportEvent OnReport;
  TSetRequestEvent OnSetRequest;

  void SetActive(bool active);
  std::string LocalEngineId() const;
  void SetLocalEngineId(const std::string& bytes);
  std::string LocalHost() const;
  void SetLocalHost(const std::string& host);
  int LocalPort() const;
  void SetLocalPort(int port);
  void SetSNMPVersion(int version);
  int GetProperty12() const;

  std::string Config(const std::string& configuration_string);
  void Reset();
  void SendTrapV3(const std::string& remote_host, const std::string& trap_oid,
                  const std::string& user, const std::string& password);
  void SendTrap(const std::string& remote_host, const std::string& trap_oid);

  [[nodiscard]] std::unique_lock<std::mutex> LockSequence() {
    return std::unique_lock<std::mutex>(sequence_mutex_);
  }

  void* Handle() const { return handle_; }

 protected:
  std::unique_ptr<EsaEngine> CreateError(int code, const std::string& text) const override;

 private:
  static intptr_t EngineEventCallback(void* user, int event_id, int argc, intptr_t* args,
                                      int* lengths);
  void DispatchEvent(int event_id, int argc, intptr_t* args, int* lengths);
  [[noreturn]] void RaiseEngineError(int code, std::string text) const;
  void SetProperty(int property, intptr_t value, int length);
  std::string Do(int method, std::initializer_list<const std::string*> arguments);

  // Values of the events' var parameters while a handler runs.
  bool event_flags_[2] = {false, false};
  int event_integers_[8] = {};
  std::string event_text_;

  void* handle_ = nullptr;
  std::mutex sequence_mutex_;
};

}  // namespace ostrel::snmp
