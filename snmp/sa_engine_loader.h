// Loading the trap engine the program carries as its resource
// "SAENGINE6_SNMPAGENT_DTA", and the engine's entry points.
//
// LoadSnmpEngine() runs once on the main thread at start-up, before any agent
// component exists and before other threads start; UnloadSnmpEngine() once at
// the end, after every component is gone. Steps: clear the entry points; find
// the resource (no resource: stop, the entry points stay missing); map it from
// memory; when the system refuses that (or memory mapping is not allowed), load
// `app_path` + "/bin/saengine6.so" by absolute path; when that fails too the
// result carries the text to show the user and log. Then bind the seven
// entry points by exact name; a name not found stays missing.
//
// The programs wire it as: after the installation folder (AppPath) is known,
//   ostrel::snmp::SnmpEngineScope engine(AppPath);
// in main(), outliving the main window or service object.
#pragma once

#include <string>

#include "snmp/engine/sa_engine_abi.h"

namespace ostrel::snmp {

struct SnmpEngineEntryPoints {
  SNMPAgent_CreateFn Create = nullptr;
  SNMPAgent_DestroyFn Destroy = nullptr;
  SNMPAgent_SetFn Set = nullptr;
  SNMPAgent_GetFn Get = nullptr;
  SNMPAgent_GetLastErrorFn GetLastError = nullptr;
  SNMPAgent_CheckIndexFn CheckIndex = nullptr;
  SNMPAgent_DoFn Do = nullptr;
};

// The bound entry points; all null before loading and after unloading.
const SnmpEngineEntryPoints& EngineEntryPoints();

inline constexpr char kSnmpEngineResource[] = "SAENGINE6_SNMPAGENT_DTA";
inline constexpr char kSnmpEngineFile[] = "saengine6.so";

enum class EngineSource { kNone, kMemory, kFile };

struct EngineLoadResult {
  EngineSource source = EngineSource::kNone;
  // Empty when the engine loaded; otherwise why not. When both memory and file
  // failed it starts with "saengine6.so could not be loaded.".
  std::string text;
};

EngineLoadResult LoadSnmpEngine(const std::string& app_path, bool allow_memory = true);
// The text of the last LoadSnmpEngine when it failed; empty when it loaded
// (or was never called). For the report of a component that cannot be made.
std::string EngineLoadFailure();
// True when the engine image was released.
bool UnloadSnmpEngine();

class SnmpEngineScope {
 public:
  explicit SnmpEngineScope(const std::string& app_path, bool allow_memory = true)
      : result_(LoadSnmpEngine(app_path, allow_memory)) {}
  SnmpEngineScope(const SnmpEngineScope&) = delete;
  SnmpEngineScope& operator=(const SnmpEngineScope&) = delete;
  ~SnmpEngineScope() { UnloadSnmpEngine(); }
  const EngineLoadResult& result() const { return result_; }

 private:
  EngineLoadResult result_;
};

}  // namespace ostrel::snmp
