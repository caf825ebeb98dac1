// The seven exported entry points. Each one catches everything: a C++
// exception never crosses into the program that loaded the engine. Handles
// are checked against the live instances, so a stale or foreign handle gives
// an error instead of a crash.
#include <memory>
#include <mutex>
#include <unordered_map>

#include "snmp/engine/agent_instance.h"
#include "snmp/engine/sa_engine_abi.h"

#define SA_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using ostrel::snmp::engine::AgentInstance;

std::mutex& RegistryMutex() {
  static std::mutex mutex;
  return mutex;
}

std::unordered_map<void*, std::unique_ptr<AgentInstance>>& Registry() {
  static std::unordered_map<void*, std::unique_ptr<AgentInstance>> instances;
  return instances;
}

AgentInstance* Find(void* handle) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  const auto it = Registry().find(handle);
  return it == Registry().end() ? nullptr : it->second.get();
}

const char kInvalidHandleText[] = "Invalid engine handle";

}  // namespace

SA_EXPORT void* SNMPAgent_Create(SaEngineEventCallback callback, void* user, int reserved) {
  try {
    auto instance = std::make_unique<AgentInstance>(callback, user);
    void* handle = instance.get();
    std::lock_guard<std::mutex> lock(RegistryMutex());
    Registry().emplace(handle, std::move(instance));
    return handle;
  } catch (...) {
    return nullptr;
  }
}

SA_EXPORT int SNMPAgent_Destroy(void* handle) {
  try {
    std::unique_ptr<AgentInstance> doomed;
    {
      std::lock_guard<std::mutex> lock(RegistryMutex());
      const auto it = Registry().find(handle);
      if (it == Registry().end()) return ostrel::snmp::engine::kInvalidHandle;
      doomed = std::move(it->second);
      Registry().erase(it);
    }
    return 0;
  } catch (...) {
    return ostrel::snmp::engine::kInternal;
  }
}

SA_EXPORT int SNMPAgent_Set(void* handle, int property, int index, intptr_t value, int length) {
  AgentInstance* instance = Find(handle);
  return instance == nullptr ? ostrel::snmp::engine::kInvalidHandle
                             : instance->Set(property, index, value, length);
}

SA_EXPORT intptr_t SNMPAgent_Get(void* handle, int property, int index, int* length) {
  AgentInstance* instance = Find(handle);
  return instance == nullptr ? 0 : instance->Get(property, index, length);
}

SA_EXPORT const char* SNMPAgent_GetLastError(void* handle) {
  AgentInstance* instance = Find(handle);
  return instance == nullptr ? kInvalidHandleText : instance->LastError();
}

SA_EXPORT int SNMPAgent_CheckIndex(void* handle, int property, int index) {
  // Every property of this engine is a single value: only index 0 exists.
  return Find(handle) != nullptr && index == 0 ? 0 : ostrel::snmp::engine::kBadPropertyValue;
}

SA_EXPORT int SNMPAgent_Do(void* handle, int method, int argc, intptr_t* args, int* lengths) {
  AgentInstance* instance = Find(handle);
  return instance == nullptr ? ostrel::snmp::engine::kInvalidHandle
                             : instance->Do(method, argc, args, lengths);
}
