// Stub engine whose entry points differ from the bound names only in case.
#include "snmp/engine/sa_engine_abi.h"

#define SA_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
int instance;
}

SA_EXPORT void* snmpagent_create(SaEngineEventCallback, void*, int) { return &instance; }
SA_EXPORT int SNMPAGENT_DESTROY(void*) { return 0; }
SA_EXPORT int snmpagent_do(void*, int, int, intptr_t*, int*) { return 0; }
