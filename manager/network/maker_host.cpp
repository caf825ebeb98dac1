/*
 * Builds the maker's addresses from one host: OSTREL_MAKER_HOST when it is set and non-empty,
 * otherwise the build's kBuildMakerHost.
 */
#include "manager/network/maker_host.h"

#include <cstdlib>

#include "manager/common/build_info.h"

namespace ostrel::manager {

std::string MakerHost() {
  const char* host = std::getenv("OSTREL_MAKER_HOST");
  return host != nullptr && *host != '\0' ? host : kBuildMakerHost;
}

std::string VersionCheckUrl() { return "http://" + MakerHost() + "/version.php"; }

std::string DownloadPageAddress() { return MakerHost() + "/download.php#ostrel"; }

}  // namespace ostrel::manager
