// Stub engine that raises all ten events when asked: Do(Config, "fire") calls
// the callback with events 1 to 10 (and with numbers the component must
// ignore), then replies with what the handlers wrote back into the var
// parameters, as "<event>:<values>" items separated by blanks.
#include <string>

#include "snmp/engine/sa_engine_abi.h"

#define SA_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

SaEngineEventCallback g_callback = nullptr;
void* g_user = nullptr;
int g_instance;
std::string g_reply;

const char kPacket[] = "p\0q";

std::string Fire(int event) {
  std::string password = "old";
  intptr_t args[12] = {};
  int lengths[12] = {};
  auto text = [](const char* t) { return reinterpret_cast<intptr_t>(t); };
  switch (event) {
    case 1:  // packet, address, port, code, description, report
      args[0] = text(kPacket);
      lengths[0] = 3;
      args[1] = text("10.0.0.1");
      args[2] = 161;
      args[3] = 5;
      args[4] = text("bad");
      args[5] = 0;
      g_callback(g_user, 1, 6, args, lengths);
      return "1:" + std::to_string(args[5]);
    case 2:  // engine ID, boots, time, user, level, address, port, respond
      args[0] = text(kPacket);
      lengths[0] = 3;
      args[1] = 7;
      args[2] = 8;
      args[3] = text("u");
      args[4] = 1;
      args[5] = text("10.0.0.2");
      args[6] = 162;
      args[7] = 0;
      g_callback(g_user, 2, 8, args, lengths);
      return "2:" + std::to_string(args[7]);
    case 3:
      args[0] = 42;
      args[1] = text("oops");
      g_callback(g_user, 3, 2, args, lengths);
      return "3:-";
    case 4:
      for (int i = 0; i < 12; ++i) args[i] = i;
      args[2] = text("c");
      args[3] = text("u");
      args[5] = text("10.0.0.4");
      args[11] = text("d");
      g_callback(g_user, 4, 12, args, lengths);
      return "4:" + std::to_string(args[9]) + "," + std::to_string(args[10]);
    case 5:
    case 6:
    case 9:
    case 10:
      for (int i = 0; i < 10; ++i) args[i] = i;
      args[2] = text("c");
      args[3] = text("u");
      args[5] = text("10.0.0.5");
      args[9] = text("d");
      g_callback(g_user, event, 10, args, lengths);
      return std::to_string(event) + ":" + std::to_string(args[7]) + "," + std::to_string(args[8]);
    case 7:
      args[0] = 1;
      args[1] = text("u7");
      args[2] = text(password.c_str());
      g_callback(g_user, 7, 3, args, lengths);
      return "7:" + std::string(reinterpret_cast<const char*>(args[2])) + "," +
             std::to_string(lengths[2]);
    case 8:
      args[0] = text(kPacket);
      lengths[0] = 3;
      args[1] = 2;
      args[2] = text("10.0.0.8");
      args[3] = 1162;
      g_callback(g_user, 8, 4, args, lengths);
      return "8:-";
    default:  // numbers the component ignores, and an event with too few arguments
      g_callback(g_user, 99999, 0, args, lengths);
      g_callback(g_user, 0, 0, args, lengths);
      g_callback(g_user, 4, 3, args, lengths);
      return "x";
  }
}

}  // namespace

SA_EXPORT void* SNMPAgent_Create(SaEngineEventCallback callback, void* user, int) {
  g_callback = callback;
  g_user = user;
  return &g_instance;
}
SA_EXPORT int SNMPAgent_Destroy(void*) { return 0; }
SA_EXPORT int SNMPAgent_Set(void*, int, int, intptr_t, int) { return 0; }
SA_EXPORT intptr_t SNMPAgent_Get(void*, int, int, int*) { return 0; }
SA_EXPORT const char* SNMPAgent_GetLastError(void*) { return ""; }
SA_EXPORT int SNMPAgent_CheckIndex(void*, int, int) { return 0; }
SA_EXPORT int SNMPAgent_Do(void*, int method, int argc, intptr_t* args, int*) {
  g_reply.clear();
  for (int event = 1; event <= 11; ++event) {
    if (!g_reply.empty()) g_reply += ' ';
    g_reply += Fire(event);
  }
  args[argc] = reinterpret_cast<intptr_t>(g_reply.c_str());
  return 0;
}
