// The maker's web addresses, as the manager writes them for the URL seam and
// the version check: a host (with a port when one is given) and a path.
//
// The host is the build's kBuildMakerHost unless the environment variable
// OSTREL_MAKER_HOST names another one (tests and demo installations point it
// at 127.0.0.1). Safe from any thread.
#pragma once

#include <string>

namespace ostrel::manager {

std::string MakerHost();
// "http://" + MakerHost() + "/version.php".
std::string VersionCheckUrl();
// MakerHost() + "/download.php#ostrel".
std::string DownloadPageAddress();

}  // namespace ostrel::manager
