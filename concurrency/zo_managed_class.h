// TZoManagedClass: base of objects that report failure as a result plus a
// stored error code and message.
//
// SetError returns false and ClearError true, so a boolean operation can end
// with either; the caller then reads LastError and LastErrorMessage. The
// error fields are not locked: the object belongs to one thread. Check and
// the pre/postcondition helpers throw std::runtime_error
// "<kind> \"<description>\" was not satisfied in method <class>.<method>".
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "concurrency/zo_format.h"

namespace ostrel::concurrency {

// The error half of a managed object, for CopyError from any such object.
class IZoManagedError {
 public:
  virtual ~IZoManagedError() = default;
  virtual std::int32_t LastError() const = 0;
  virtual std::string LastErrorMessage() const = 0;
};

class TZoManagedClass : public IZoManagedError {
 public:
  TZoManagedClass() = default;
  ~TZoManagedClass() override = default;

  // The class name used in assertion texts; descendants override it.
  virtual std::string ClassName() const { return "TZoManagedClass"; }

  virtual void Check(std::string_view method, bool condition, std::string_view description) const;
  virtual void CheckCondition(std::string_view kind, std::string_view method, bool condition,
                              std::string_view description) const;
  void Precondition(std::string_view method, bool condition, std::string_view description) const;
  void Postcondition(std::string_view method, bool condition, std::string_view description) const;

  virtual bool ClearError();
  // Text for a code; empty here, for descendants to supply.
  virtual std::string ErrorText(std::int32_t error_code) const;
  std::string LastErrorMessage() const override { return last_error_message_; }
  std::int32_t LastError() const override { return last_error_; }

  // Empty message: ErrorText(code) is stored instead.
  virtual bool SetError(std::int32_t error_code, const std::string& error_message);
  bool SetError(std::int32_t error_code, std::string_view format,
                std::initializer_list<ZoFormatArg> arguments);
  // ErrorText(code) used as the format.
  bool SetError(std::int32_t error_code, std::initializer_list<ZoFormatArg> arguments);

  bool CopyError(const IZoManagedError& other, bool success);
  std::int32_t GetLastErrorInfo(std::string& message) const;

 private:
  std::int32_t last_error_ = 0;
  std::string last_error_message_;
};

}  // namespace ostrel::concurrency
