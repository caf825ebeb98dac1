// TZoToken: a unique object name, held (published) as a mutex of that name.
//
// Name = prefix + a new GUID, 36 upper-case hex characters 8-4-4-4-12.
// Publish raises EZoSync "Already published: %s" when published, and
// "Token with this name already exists: %s" (left unpublished) when another
// object bears the name; Unpublish raises "Not published: %s" when not.
// NewTokenName returns a name no object bore at that moment.
#pragma once

#include <string>

#include "platform/kernel/kernel_objects.h"

namespace ostrel::concurrency {

inline constexpr const char* kZoTokenDefaultPrefix =
    "Zo/ZoToken/04DC5A63-86AA-4439-8E9D-BC75C276968E/";

// A new GUID in text form without braces.
std::string NewGuidText();

class TZoToken {
 public:
  explicit TZoToken(const std::string& prefix = kZoTokenDefaultPrefix);
  ~TZoToken();
  TZoToken(const TZoToken&) = delete;
  TZoToken& operator=(const TZoToken&) = delete;

  void Publish();
  void Unpublish();
  bool IsPublished() const { return mutex_ != platform::kNullHandle; }
  const std::string& Name() const { return name_; }

  static std::string NewTokenName(const std::string& prefix = kZoTokenDefaultPrefix);

 private:
  platform::ObjectHandle mutex_ = platform::kNullHandle;
  std::string name_;
};

}  // namespace ostrel::concurrency
