// Stub engine that records every call the component makes, in order, so the
// item's call sequence can be read back: Do(Config, "stub.journal") replies
// with the calls since the last read, joined by "; ". Do(Config,
// "stub.fail=<what>") makes one kind of call fail from then on with code 7
// and the last error "stub refused <what>": "activate" (setting Active to
// 1), "config", "send" (either trap method), or "none".
#include <string>

#include "snmp/engine/sa_engine_abi.h"

#define SA_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

int g_instance;
std::string g_journal;
std::string g_reply;
std::string g_fail = "none";
std::string g_last_error;

const char* Text(intptr_t value) {
  const char* text = reinterpret_cast<const char*>(value);
  return text == nullptr ? "" : text;
}

void Record(const std::string& call) {
  if (!g_journal.empty()) g_journal += "; ";
  g_journal += call;
}

int Refuse(const std::string& what) {
  g_last_error = "stub refused " + what;
  return 7;
}

}  // namespace

SA_EXPORT void* SNMPAgent_Create(SaEngineEventCallback, void*, int) { return &g_instance; }
SA_EXPORT int SNMPAgent_Destroy(void*) { return 0; }

SA_EXPORT int SNMPAgent_Set(void*, int property, int, intptr_t value, int length) {
  std::string shown;
  if (property == 3) {
    shown = std::string(reinterpret_cast<const char*>(value), static_cast<size_t>(length));
  } else if (property == 4) {
    shown = Text(value);
  } else {
    shown = std::to_string(value);
  }
  Record("set " + std::to_string(property) + "=" + shown);
  if (property == 2 && value == 1 && g_fail == "activate") return Refuse("activate");
  return 0;
}

SA_EXPORT intptr_t SNMPAgent_Get(void*, int property, int, int* length) {
  Record("get " + std::to_string(property));
  if (length != nullptr) *length = 0;
  return 0;
}

SA_EXPORT const char* SNMPAgent_GetLastError(void*) { return g_last_error.c_str(); }
SA_EXPORT int SNMPAgent_CheckIndex(void*, int, int) { return 0; }

SA_EXPORT int SNMPAgent_Do(void*, int method, int argc, intptr_t* args, int*) {
  if (method == 1 && argc == 1) {
    const std::string setting = Text(args[0]);
    if (setting == "stub.journal") {
      g_reply = g_journal;
      g_journal.clear();
      args[1] = reinterpret_cast<intptr_t>(g_reply.c_str());
      return 0;
    }
    if (setting.rfind("stub.fail=", 0) == 0) {
      g_fail = setting.substr(10);
      return 0;
    }
  }
  std::string call = "do " + std::to_string(method) + "(";
  for (int i = 0; i < argc; ++i) call += (i ? "," : "") + std::string(Text(args[i]));
  Record(call + ")");
  if (method == 1 && g_fail == "config") return Refuse("config");
  if ((method == 4 || method == 5) && g_fail == "send") return Refuse("send");
  g_reply = "ok";
  args[argc] = reinterpret_cast<intptr_t>(g_reply.c_str());
  return 0;
}
