// Message formatting for the library's texts ("Counter overflow: %s").
//
// ZoFormat understands %s, %d (and %u, %x as decimal/upper-case hex) and %%;
// arguments are taken in order, a missing one prints nothing, a surplus one
// is ignored. It never throws: formatting runs in error paths.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

namespace ostrel::concurrency {

class ZoFormatArg {
 public:
  ZoFormatArg(std::string_view text) : value_(std::string(text)) {}
  ZoFormatArg(const std::string& text) : value_(text) {}
  ZoFormatArg(const char* text) : value_(std::string(text ? text : "")) {}
  ZoFormatArg(std::int64_t number) : value_(number) {}
  ZoFormatArg(std::int32_t number) : value_(static_cast<std::int64_t>(number)) {}
  ZoFormatArg(std::uint32_t number) : value_(static_cast<std::int64_t>(number)) {}
  ZoFormatArg(std::uint64_t number) : value_(static_cast<std::int64_t>(number)) {}

  std::string Text(char conversion) const;

 private:
  std::variant<std::string, std::int64_t> value_;
};

std::string ZoFormat(std::string_view format, std::initializer_list<ZoFormatArg> args) noexcept;

}  // namespace ostrel::concurrency
