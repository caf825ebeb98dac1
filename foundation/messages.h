// The shared numbered messages: "ERR" + five digits + " : " + text. A report
// appends " : " and an exception's message where it has one.
#pragma once

#include <string>
#include <string_view>

namespace ostrel::foundation {

// Each text already holds its code and the " : " separator, so a detail is added with WithDetail
// rather than by hand.
inline constexpr std::string_view kErr00001 = "ERR00001 : The application is already startup.";
inline constexpr std::string_view kErr00003 = "ERR00003 : Help file not found.";
inline constexpr std::string_view kErr00004 = "ERR00004 : Send version upgrade error.";
inline constexpr std::string_view kErr00201 = "ERR00201 : Backup SysLog file is invalid.";
inline constexpr std::string_view kErr00202 = "ERR00202 : System log file is invalid.";
inline constexpr std::string_view kErr00203 = "ERR00203 : System init file not found.";
inline constexpr std::string_view kErr00204 = "ERR00204 : System init directory not found.";
inline constexpr std::string_view kErr00205 = "ERR00205 : System log directory not found.";
// LocalHostWarnings picks among 00302 to 00305 of this group for the local-host lookup fallbacks.
inline constexpr std::string_view kErr00301 = "ERR00301 : Winsock has no response.";
inline constexpr std::string_view kErr00302 = "ERR00302 : Winsock is not initialised.";
inline constexpr std::string_view kErr00303 = "ERR00303 : Network is down.";
inline constexpr std::string_view kErr00304 = "ERR00304 : Network is in progress.";
inline constexpr std::string_view kErr00305 = "ERR00305 : Network connection fail.";
inline constexpr std::string_view kErr00401 = "ERR00401 : Alarming thread error.";
inline constexpr std::string_view kErr00402 = "ERR00402 : Creating thread error.";
inline constexpr std::string_view kErr00403 = "ERR00403 : Receiving thread error.";
inline constexpr std::string_view kErr00405 = "ERR00405 : Freeing thread error.";
// One export message per file format.
inline constexpr std::string_view kErr00504 = "ERR00504 : Cannot export csv file.";
inline constexpr std::string_view kErr00505 = "ERR00505 : Cannot export txt file.";
inline constexpr std::string_view kErr00506 = "ERR00506 : Cannot export html file.";
inline constexpr std::string_view kErr00509 = "ERR00509 : Cannot export excel file.";

// message + " : " + detail.
inline std::string WithDetail(std::string_view message, std::string_view detail) {
  // WithDetail(kErr00305, "timed out") gives "ERR00305 : Network connection fail. : timed out"; an
  // empty detail still leaves the trailing " : ".
  std::string text(message);
  text += " : ";
  text += detail;
  return text;
}

}  // namespace ostrel::foundation
