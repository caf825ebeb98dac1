// The one integer reader of the options windows.
//
// A field holds an integer when its whole text is a 32-bit signed number
// (decimal with an optional sign, or "0x" hexadecimal), the rule the
// settings file itself reads by. The checks and the conversion on Apply both
// go through ReadInt32, so a value that passes a check always converts.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace ostrel::manager::options {

std::optional<int32_t> ReadInt32(const QString& text);

inline bool IsIntegerText(const QString& text) { return ReadInt32(text).has_value(); }

// A field whose text cannot be converted; the message names the field.
class FieldConversionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// ReadInt32 or FieldConversionError.
int32_t ConvertInt32(const QString& text, const std::string& field_name);

// The text as UTF-8; FieldConversionError when it holds CR or LF, which no
// value of the settings file may hold.
std::string ConvertText(const QString& text, const std::string& field_name);

}  // namespace ostrel::manager::options
