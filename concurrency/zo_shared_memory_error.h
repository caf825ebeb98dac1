// EZoSharedMemory: failures of shared memory blocks, snapshots and streams.
#pragma once

#include <stdexcept>
#include <string>

namespace ostrel::concurrency {

class EZoSharedMemory : public std::runtime_error {
 public:
  explicit EZoSharedMemory(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace ostrel::concurrency
