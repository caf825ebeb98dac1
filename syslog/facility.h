// Syslog facilities and severities and their wire codes.
//
// The facility enumeration lists the clock daemon before UUCP, while the
// wire (RFC 3164) has UUCP at 8 and the clock daemon at 9; the code maps
// below carry that one swap. Out-of-range inputs clamp to the last value.
#pragma once

#include <cstdint>

namespace ostrel::syslog {

enum TIdSyslogFacility : std::uint8_t {
  sfKernel,
  sfUserLevel,
  sfMailSystem,
  sfSystemDaemon,
  sfSecurityOne,
  sfSysLogInternal,
  sfLPR,
  sfNNTP,
  sfClockDaemonOne,
  sfUUCP,
  sfSecurityTwo,
  sfFTPDaemon,
  sfNTP,
  sfLogAudit,
  sfLogAlert,
  sfClockDaemonTwo,
  sfLocalUseZero,
  sfLocalUseOne,
  sfLocalUseTwo,
  sfLocalUseThree,
  sfLocalUseFour,
  sfLocalUseFive,
  sfLocalUseSix,
  sfLocalUseSeven,
};

enum TIdSyslogSeverity : std::uint8_t {
  slEmergency,
  slAlert,
  slCritical,
  slError,
  slWarning,
  slNotice,
  slInformational,
  slDebug,
};

// Facility code times 8 plus severity code, 0 to 191.
using TIdSyslogPRI = std::uint8_t;

// Enumeration value to wire code; a value above 22 gives 23.
int FacilityToCode(TIdSyslogFacility facility);
// Wire code to enumeration value; a code above 23 gives sfLocalUseSeven.
TIdSyslogFacility FacilityFromCode(int code);
// Severity code and value are equal; a code above 7 gives slDebug.
int SeverityToCode(TIdSyslogSeverity severity);
TIdSyslogSeverity SeverityFromCode(int code);

}  // namespace ostrel::syslog
