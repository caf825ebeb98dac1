/*
 * Converts option texts into values, reading integers with the INI reader's ParseIniInteger so a
 * field accepts exactly the integers that parser does.
 */
#include "manager/options/integer_text.h"

#include "platform/ini/ini_integer.h"

namespace ostrel::manager::options {

std::optional<int32_t> ReadInt32(const QString& text) {
  return platform::ParseIniInteger(text.toStdString());
}

int32_t ConvertInt32(const QString& text, const std::string& field_name) {
  const std::optional<int32_t> value = ReadInt32(text);
  if (!value) {
    // The message quotes the raw text and names the field.
    throw FieldConversionError("'" + text.toStdString() + "' is not a valid integer value for " +
                               field_name);
  }
  return *value;
}

std::string ConvertText(const QString& text, const std::string& field_name) {
  // Both \r and \n are refused; only text without a line break converts.
  if (text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n'))) {
    throw FieldConversionError(field_name + " holds a line break");
  }
  return text.toStdString();
}

}  // namespace ostrel::manager::options
