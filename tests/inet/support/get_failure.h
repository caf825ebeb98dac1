// What a GET through `client` raised, as "<type name>: <text>"; empty when
// it returned.
#pragma once

#include <exception>
#include <string>
#include <typeinfo>

#include "platform/inet/http_client.h"

namespace ostrel::testing {

inline std::string GetFailure(platform::HttpClient& client, const std::string& url) {
  try {
    client.Get(url);
  } catch (const std::exception& e) {
    return std::string(typeid(e).name()) + ": " + e.what();
  }
  return {};
}

}  // namespace ostrel::testing
