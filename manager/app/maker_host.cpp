/*
 * Reads the environment on each call, so a change made while the program runs takes effect on the
 * next call.
 */
#include "manager/app/maker_host.h"

#include <cstdlib>

#include "manager/app/build_info.h"

namespace ostrel::manager {

std::string MakerHost() {
  const char* host = std::getenv("OSTREL_MAKER_HOST");
  return host != nullptr && *host != '\0' ? std::string(host) : std::string(kBuildMakerHost);
}

}  // namespace ostrel::manager
