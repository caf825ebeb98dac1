// The program's own table of embedded data blocks ("resources").
//
// A build step turns a file into a registration object compiled into the
// program; at start-up it adds its block here under a name. Look-ups compare
// names without regard to case. Blocks are read-only and live as long as the
// program. Registration happens during static initialisation; look-ups may
// run from any thread afterwards.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace ostrel::platform {

class ResourceRegistration {
 public:
  ResourceRegistration(const char* name, const unsigned char* begin, const unsigned char* end);
  ResourceRegistration(const ResourceRegistration&) = delete;
  ResourceRegistration& operator=(const ResourceRegistration&) = delete;
};

// The block registered under `name` (any case); nothing when there is none.
// When a name is registered twice the later registration wins.
std::optional<std::span<const unsigned char>> FindResource(std::string_view name);

}  // namespace ostrel::platform
