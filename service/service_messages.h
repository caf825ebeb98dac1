// Texts the collector writes to the system log.
#pragma once

#include <string_view>

namespace ostrel::service {

inline constexpr std::string_view kErr90001 = "ERR90001";
// Carries the same sentence as kTcpClosedWhileReceiving, with its code in front.
inline constexpr std::string_view kErr90006 =
    "ERR90006 : TCP SysLog connection is closed, while receiving SysLog.";
// The service's own start and stop, kept apart from the listening's start and stop below.
inline constexpr std::string_view kServiceStarts = "Window Service Application starts.";
inline constexpr std::string_view kServiceStops = "Window Service Application stops.";
inline constexpr std::string_view kListeningStarts = "Ostrel starts.";
inline constexpr std::string_view kListeningStops = "Ostrel stops.";
inline constexpr std::string_view kTcpClosedWhileReceiving =
    "TCP SysLog connection is closed, while receiving SysLog.";
// The stop watch writes this before it closes the log files and ends the process.
inline constexpr std::string_view kApplicationStops = "Application stops.";
// Ends in ": " so that text can follow it on the same line.
inline constexpr std::string_view kUdpListenerStopped = "UDP SysLog listener stopped: ";
inline constexpr std::string_view kLogFilesReopened =
    "SIGHUP: log files closed and opened again; the service goes on.";
inline constexpr std::string_view kSupportEmail = "support@varnek.com";

}  // namespace ostrel::service
