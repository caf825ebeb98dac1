// Stub engine: every entry point exists, but SNMPAgent_Create returns no instance.
#include "snmp/engine/sa_engine_abi.h"

#define SA_EXPORT extern "C" __attribute__((visibility("default")))

// Every other entry point exists and returns zero, so only this null instance makes creating the
// component fail. The stub engine test expects error -1 for this case.
SA_EXPORT void* SNMPAgent_Create(SaEngineEventCallback, void*, int) { return nullptr; }
SA_EXPORT int SNMPAgent_Destroy(void*) { return 0; }
SA_EXPORT int SNMPAgent_Set(void*, int, int, intptr_t, int) { return 0; }
SA_EXPORT intptr_t SNMPAgent_Get(void*, int, int, int*) { return 0; }
SA_EXPORT const char* SNMPAgent_GetLastError(void*) { return ""; }
SA_EXPORT int SNMPAgent_CheckIndex(void*, int, int) { return 0; }
SA_EXPORT int SNMPAgent_Do(void*, int, int, intptr_t*, int*) { return 0; }
