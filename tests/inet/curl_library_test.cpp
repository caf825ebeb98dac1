#include "platform/inet/curl_library.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/inet/http_client.h"

namespace ostrel::platform {
namespace {

bool Mapped(const std::string& library) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.find(library) != std::string::npos) return true;
  return false;
}

// Its own program: nothing else here makes an HTTP client first.
TEST(CurlLibrary, LoadedWithTheFirstHttpClientOnly) {
  EXPECT_FALSE(Mapped("libcurl.so"));
  HttpClient client;
  EXPECT_TRUE(Mapped("libcurl.so"));
  EXPECT_EQ(&Curl(), &Curl());
  EXPECT_STREQ(Curl().easy_strerror(CURLE_OK), "No error");
}

}  // namespace
}  // namespace ostrel::platform
