// TsaCore: base of the SNMP agent component. It names the component family
// (About) and holds the virtual error-object factory: CreateError(Code, Text)
// makes the exception a failing call raises; TsaCore makes an EsaEngine,
// descendants make their own kind.
#pragma once

#include <memory>
#include <string>

#include "snmp/sa_errors.h"

namespace ostrel::snmp {

class TsaCore {
 public:
  TsaCore() = default;
  TsaCore(const TsaCore&) = delete;
  TsaCore& operator=(const TsaCore&) = delete;
  virtual ~TsaCore() = default;

  std::string About() const;

 protected:
  virtual std::unique_ptr<EsaEngine> CreateError(int code, const std::string& text) const;
};

}  // namespace ostrel::snmp
