/*
 * Defines the constant name tables and the conversions between syslog values, wire codes and
 * names. The name lookups scan a table in order and fall back to the first entry when nothing
 * matches. ColorNames and ColorValues are parallel arrays that share one index.
 */
#include "foundation/code_tables.h"

namespace ostrel::foundation {

const std::array<std::string_view, 24> FacilityNames = {
    "Kernel",
    "User Level",
    "Mail System",
    "System Daemon",
    "Security One",
    "Syslogd",
    "LPR",
    "NNTP",
    "UUCP",
    "Clock Daemon One",
    "Security Two",
    "FTP Daemon",
    "NTP",
    "Log Audit",
    "Log Alert",
    "Clock Daemon Two",
    "Local Use Zero",
    "Local Use One",
    "Local Use Two",
    "Local Use Three",
    "Local Use Four",
    "Local Use Five",
    "Local Use Six",
    "Local Use Seven",
};

const std::array<std::string_view, 8> SeverityNames = {
    "Emergency", "Alert", "Critical", "Error", "Warning", "Notice", "Informational", "Debug",
};

const std::array<std::string_view, 6> AlarmMethodNames = {
    "Email", "SMS", "SMS by HTTP", "SysLog", "SNMP", "SNPP",
};

const std::array<std::string_view, 11> ColorNames = {
    "Black", "Maroon", "Green", "Olive", "Navy", "Purple", "Teal", "Gray", "Red", "Yellow", "Aqua",
};

// Parallel to ColorNames: the name at ColorNames[i] maps to ColorValues[i].
const std::array<Color, 11> ColorValues = {{
    {0, 0, 0},
    {128, 0, 0},
    {0, 128, 0},
    {128, 128, 0},
    {0, 0, 128},
    {128, 0, 128},
    {0, 128, 128},
    {128, 128, 128},
    {255, 0, 0},
    {255, 255, 0},
    {0, 255, 255},
}};

const std::array<std::string_view, 2> LocalHostNames = {"localhost", "127.0.0.1"};

std::string_view LevelTag(int level) {
  static constexpr std::string_view kTags[] = {
      "[DEBUG]", "[INFO]",     "[NOTICE]", "[WARMING]",
      "[ERROR]", "[CRITICAL]", "[ALERT]",  "[EMERGENCY]",
  };
  // The tags run upward from debug, so level 1 takes kTags[0] and level 8 takes kTags[7].
  if (level < llDebug || level > llEmergency) return {};
  return kTags[level - 1];
}

int FacilityValueToCode(int value) {
  if (value == 8) return 9;
  if (value == 9) return 8;
  // Out-of-range values are clamped rather than rejected: −3 gives 0 and 40 gives 23.
  return value < 0 ? 0 : (value > 22 ? 23 : value);
}

std::string_view FacilityName(int facility_value) {
  return FacilityNames[static_cast<size_t>(FacilityValueToCode(facility_value))];
}

int FacilityFromName(std::string_view name) {
  // Matches through FacilityName, so the result is the enumeration value rather than the table
  // index: "UUCP", at index 8, returns 9.
  for (int value = 0; value < 24; ++value) {
    if (FacilityName(value) == name) return value;
  }
  return 0;
}

std::string_view SeverityName(int severity_value) {
  // Severities are clamped the same way, so −1 names Emergency and 12 names Debug.
  if (severity_value < 0) severity_value = 0;
  if (severity_value > 7) severity_value = 7;
  return SeverityNames[static_cast<size_t>(severity_value)];
}

int SeverityFromName(std::string_view name) {
  for (int value = 0; value < 8; ++value) {
    if (SeverityNames[static_cast<size_t>(value)] == name) return value;
  }
  return 0;
}

Color ColorFromName(std::string_view name) {
  for (size_t i = 0; i < ColorNames.size(); ++i) {
    if (ColorNames[i] == name) return ColorValues[i];
  }
  // A default Color is all zeros, which is black.
  return {};
}

}  // namespace ostrel::foundation
