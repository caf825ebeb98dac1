// Stub engine with only SNMPAgent_Create and SNMPAgent_Destroy: a component
// can be created, and every other operation must quietly do nothing.
#include "snmp/engine/sa_engine_abi.h"

#define SA_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
int instance;
}

SA_EXPORT void* SNMPAgent_Create(SaEngineEventCallback, void*, int) { return &instance; }
SA_EXPORT int SNMPAgent_Destroy(void*) { return 0; }
