/*
 * Returns the component family text and, by default, an EsaEngine built from the given code and
 * text.
 */
#include "snmp/sa_core.h"

namespace ostrel::snmp {

std::string TsaCore::About() const { return "Ostrel SNMP agent engine 6"; }

std::unique_ptr<EsaEngine> TsaCore::CreateError(int code, const std::string& text) const {
  return std::make_unique<EsaEngine>(code, text);
}

}  // namespace ostrel::snmp
