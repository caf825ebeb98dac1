// EZoSync: the library's synchronisation exception (message only).
#pragma once

#include <stdexcept>
#include <string>

namespace ostrel::concurrency {

class EZoSync : public std::runtime_error {
 public:
  explicit EZoSync(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace ostrel::concurrency
