/*
 * Converts between the enumerations and the wire codes. Facility values swap 8 and 9 both ways,
 * and every conversion clamps input outside the range to the nearest end.
 */
#include "syslog/facility.h"

namespace ostrel::syslog {
namespace {

// The one place where enumeration order and wire order differ.
int SwapClockAndUucp(int n) {
  if (n == 8) return 9;
  if (n == 9) return 8;
  return n;
}

}  // namespace

int FacilityToCode(TIdSyslogFacility facility) {
  const int value = static_cast<int>(facility);
  // 23 and any larger value give the code of sfLocalUseSeven.
  if (value > 22) return 23;
  return SwapClockAndUucp(value);
}

TIdSyslogFacility FacilityFromCode(int code) {
  if (code > 23) return sfLocalUseSeven;
  // Negative codes clamp to the first facility.
  if (code < 0) return sfKernel;
  return static_cast<TIdSyslogFacility>(SwapClockAndUucp(code));
}

int SeverityToCode(TIdSyslogSeverity severity) {
  const int value = static_cast<int>(severity);
  return value > 7 ? 7 : value;
}

TIdSyslogSeverity SeverityFromCode(int code) {
  if (code > 7) return slDebug;
  // Negative codes clamp to slEmergency.
  if (code < 0) return slEmergency;
  return static_cast<TIdSyslogSeverity>(code);
}

}  // namespace ostrel::syslog
