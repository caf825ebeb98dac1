// Constant tables shared by both programs: facility, severity, alarm channel
// and colour names, the names that count as this computer, and the tags of
// the system-log levels. Read-only; safe from every thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace ostrel::foundation {

// System-log level 1 to 8; other values are possible and have no tag.
enum TLogLevel : int {
  llDebug = 1,
  llInfo = 2,
  llNotice = 3,
  llWarning = 4,
  llError = 5,
  llCritical = 6,
  llAlert = 7,
  llEmergency = 8,
};

struct Color {
  uint8_t red = 0, green = 0, blue = 0;
  friend bool operator==(const Color&, const Color&) = default;
};

// Indexed by the wire facility code (RFC 3164 order: 8 UUCP, 9 clock daemon).
extern const std::array<std::string_view, 24> FacilityNames;
extern const std::array<std::string_view, 8> SeverityNames;
// Alarm channels in fan-out order.
extern const std::array<std::string_view, 6> AlarmMethodNames;
extern const std::array<std::string_view, 11> ColorNames;
extern const std::array<Color, 11> ColorValues;
extern const std::array<std::string_view, 2> LocalHostNames;
inline constexpr Color ListRowColor{183, 183, 255};

// "[DEBUG]" ... "[EMERGENCY]" (level 4 is "[WARMING]"); empty for any other level.
std::string_view LevelTag(int level);

// Facility values are the ordinals of the syslog facility enumeration, which
// lists the clock daemon (8) before UUCP (9); the wire codes swap the two.
int FacilityValueToCode(int value);
std::string_view FacilityName(int facility_value);
// Exact, case-sensitive; 0 (kernel) for any other text.
int FacilityFromName(std::string_view name);
// Severity values equal their codes 0 to 7.
std::string_view SeverityName(int severity_value);
// Exact, case-sensitive; 0 (emergency) for any other text.
int SeverityFromName(std::string_view name);

// Overloads for the syslog enumerations, so callers pass them directly.
template <typename E>
requires std::is_enum_v<E> std::string_view FacilityName(E facility) {
  return FacilityName(static_cast<int>(facility));
}
template <typename E>
requires std::is_enum_v<E> std::string_view SeverityName(E severity) {
  return SeverityName(static_cast<int>(severity));
}

// Exact, case-sensitive; black for any other text.
Color ColorFromName(std::string_view name);

}  // namespace ostrel::foundation
