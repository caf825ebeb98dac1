// The trap engine's C interface: seven exported functions, bound by name.
//
// Handles are opaque; 0 (null) means none. Values and results that are either
// an integer or the address of a text travel as intptr_t. Texts are
// zero-terminated 8-bit strings owned by the instance and valid until its next
// call. No C++ exception ever leaves these functions.
//
// Properties (index 0): 2 Active (bool, write; read 0/1), 3 LocalEngineId
// (bytes with explicit length), 4 LocalHost (text), 5 LocalPort (integer),
// 11 SNMP version (1, 2, 3), 12 the port the agent's socket is bound to (0
// when inactive or when activation could not bind; read only).
// Methods: 1 Config(setting) -> reply, 3 Reset(), 4 SendTrapV3(host, trap OID,
// user, password), 5 SendTrap(host, trap OID).
// Events passed to the callback: 8 OnPacketTrace(packet bytes with their
// count in lengths[0], direction 1 = sent, destination address text, port),
// once for every datagram the engine sends.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef intptr_t (*SaEngineEventCallback)(void* user, int event_id, int argc, intptr_t* args,
                                          int* lengths);

typedef void* (*SNMPAgent_CreateFn)(SaEngineEventCallback callback, void* user, int reserved);
typedef int (*SNMPAgent_DestroyFn)(void* handle);
typedef int (*SNMPAgent_SetFn)(void* handle, int property, int index, intptr_t value, int length);
typedef intptr_t (*SNMPAgent_GetFn)(void* handle, int property, int index, int* length);
typedef const char* (*SNMPAgent_GetLastErrorFn)(void* handle);
typedef int (*SNMPAgent_CheckIndexFn)(void* handle, int property, int index);
typedef int (*SNMPAgent_DoFn)(void* handle, int method, int argc, intptr_t* args, int* lengths);

#ifdef __cplusplus
}
#endif

namespace ostrel::snmp::engine {
inline constexpr int kPropActive = 2;
inline constexpr int kPropLocalEngineId = 3;
inline constexpr int kPropLocalHost = 4;
inline constexpr int kPropLocalPort = 5;
inline constexpr int kPropSnmpVersion = 11;
inline constexpr int kPropBoundPort = 12;

inline constexpr int kMethodConfig = 1;
inline constexpr int kMethodReset = 3;
inline constexpr int kMethodSendTrapV3 = 4;
inline constexpr int kMethodSendTrap = 5;

inline constexpr int kEventPacketTrace = 8;
inline constexpr int kDirectionSent = 1;
}  // namespace ostrel::snmp::engine
