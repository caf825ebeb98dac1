// The maker's web host as the manager uses it for its web pages: the
// OSTREL_MAKER_HOST environment variable when set and not empty (tests and
// the demo installation point it at 127.0.0.1), else the build's host.
#pragma once

#include <string>

namespace ostrel::manager {

std::string MakerHost();

}  // namespace ostrel::manager
