// Errors of the SNMP agent component. EsaEngine carries the engine's result
// code; its message is the decimal code, ": " and the text ("-1: SNMPAgent:
// Error creating component"). EsaSNMPAgent is what TsaSNMPAgent raises.
// Raise() throws the object as its own most-derived type, so an error made by
// a factory is thrown as what it is.
#pragma once

#include <stdexcept>
#include <string>

namespace ostrel::snmp {

class EsaEngine : public std::runtime_error {
 public:
  EsaEngine(int code, const std::string& text)
      : std::runtime_error(std::to_string(code) + ": " + text), code_(code) {}
  int Code() const { return code_; }
  [[noreturn]] virtual void Raise() const { throw *this; }

 private:
  int code_;
};

class EsaSNMPAgent : public EsaEngine {
 public:
  using EsaEngine::EsaEngine;
  [[noreturn]] void Raise() const override { throw *this; }
};

}  // namespace ostrel::snmp
