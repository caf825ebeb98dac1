/*
 * Condition checks that throw std::runtime_error naming the class and the method, plus a
 * last-error record. SetError stores a code and a message and returns false, and ClearError
 * returns true, so a method can end with return SetError(...). ErrorText gives the default text or
 * template for a code; here it is empty, so a derived class supplies it.
 */
#include "concurrency/zo_managed_class.h"

#include <stdexcept>

namespace ostrel::concurrency {

void TZoManagedClass::Check(std::string_view method, bool condition,
                            std::string_view description) const {
  CheckCondition("Check", method, condition, description);
}

void TZoManagedClass::CheckCondition(std::string_view kind, std::string_view method, bool condition,
                                     std::string_view description) const {
  if (condition) return;
  // For example, kind Precondition, description "x > 0", class TFoo and method Run give:
  // Precondition "x > 0" was not satisfied in method TFoo.Run.
  throw std::runtime_error(ZoFormat("%s \"%s\" was not satisfied in method %s.%s",
                                    {kind, description, ClassName(), method}));
}

void TZoManagedClass::Precondition(std::string_view method, bool condition,
                                   std::string_view description) const {
  CheckCondition("Precondition", method, condition, description);
}

void TZoManagedClass::Postcondition(std::string_view method, bool condition,
                                    std::string_view description) const {
  CheckCondition("Postcondition", method, condition, description);
}

bool TZoManagedClass::ClearError() {
  last_error_ = 0;
  last_error_message_.clear();
  return true;
}

std::string TZoManagedClass::ErrorText(std::int32_t) const { return std::string(); }

bool TZoManagedClass::SetError(std::int32_t error_code, const std::string& error_message) {
  last_error_ = error_code;
  // An empty message falls back to ErrorText, which gives an empty text in this class.
  last_error_message_ = error_message.empty() ? ErrorText(error_code) : error_message;
  return false;
}

bool TZoManagedClass::SetError(std::int32_t error_code, std::string_view format,
                               std::initializer_list<ZoFormatArg> arguments) {
  return SetError(error_code, ZoFormat(format, arguments));
}

bool TZoManagedClass::SetError(std::int32_t error_code,
                               std::initializer_list<ZoFormatArg> arguments) {
  // The code's ErrorText serves as the format template, so the arguments fill its conversions.
  return SetError(error_code, ZoFormat(ErrorText(error_code), arguments));
}

bool TZoManagedClass::CopyError(const IZoManagedError& other, bool success) {
  if (success) return ClearError();
  // A failure copies the other object's code and message; an empty message from it falls back to
  // this class's ErrorText.
  return SetError(other.LastError(), other.LastErrorMessage());
}

std::int32_t TZoManagedClass::GetLastErrorInfo(std::string& message) const {
  message = last_error_message_;
  return last_error_;
}

}  // namespace ostrel::concurrency
