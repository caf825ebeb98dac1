// Failures inside the engine: a code and a text for the instance's last
// error. Thrown only inside the engine; the exported functions catch it.
#pragma once

#include <stdexcept>
#include <string>

namespace ostrel::snmp::engine {

// Engine result codes. Socket and name-resolution failures use the Windows
// socket numbers (10013, 11001...) instead.
enum EngineCode : int {
  kOk = 0,
  kUnknownProperty = 101,
  kPropertyAccess = 102,
  kBadPropertyValue = 103,
  kUnknownMethod = 104,
  kArgumentCount = 105,
  kUnknownSetting = 106,
  kBadSettingValue = 107,
  kBadTrapOid = 108,
  kBadRemoteHost = 109,
  kPasswordTooShort = 110,
  kBadUserName = 111,
  kBadEngineId = 112,
  kWrongVersion = 113,
  kInvalidHandle = 114,
  kInternal = 115,
};

class EngineError : public std::runtime_error {
 public:
  EngineError(int code, const std::string& text) : std::runtime_error(text), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

}  // namespace ostrel::snmp::engine
