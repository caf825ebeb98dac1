/*
 * Finds the host's name and IPv4 address through a LocalHostSources set of functions; System()
 * fills the set with gethostname, getifaddrs and getaddrinfo. Each result is computed once into a
 * function-local static, and the public functions return copies of the cached values. The address
 * lookup is passed the cached name, so the name is always looked up first.
 */
#include "platform/host/local_host.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <memory>

#include "platform/inet/inet_errors.h"
#include "platform/net/socket_errors.h"

namespace ostrel::platform {
namespace {

constexpr const char* kLoopbackAddress = "127.0.0.1";

// An empty string means the conversion failed, and callers treat empty as "not found".
std::string Dotted(const in_addr& addr) {
  char text[INET_ADDRSTRLEN] = {};
  if (inet_ntop(AF_INET, &addr, text, sizeof text) == nullptr) return {};
  return text;
}

std::string InterfaceIPv4() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return {};
  std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> guard(list, &freeifaddrs);
  return FirstUsableInterfaceIPv4(list);
}

// A resolver error code and errno go through WinsockErrorFromResolver, and the resulting
// EIdSocketError text becomes the failure.
std::string ResolverIPv4(const std::string& host, std::string& failure) {
  addrinfo hints = {};
  hints.ai_family = AF_INET;
  // Asking for one socket type keeps each address from appearing once per type.
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* result = nullptr;
  if (const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &result); rc != 0) {
    failure = EIdSocketError(WinsockErrorFromResolver(rc, errno)).what();
    return {};
  }
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> guard(result, &freeaddrinfo);
  for (const addrinfo* ai = result; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET && ai->ai_addr != nullptr) {
      return Dotted(reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr);
    }
  }
  // The resolver succeeded but gave no IPv4 entry; this is reported as host not found.
  failure = EIdSocketError(kWsaHostNotFound).what();
  return {};
}

const HostNameLookup& CachedName() {
  static const HostNameLookup lookup = LookUpHostName(LocalHostSources::System());
  return lookup;
}

const IPv4Lookup& CachedAddress() {
  // Calling LocalHostName here initialises the name cache before the address lookup uses it.
  static const IPv4Lookup lookup = LookUpIPv4(LocalHostSources::System(), LocalHostName());
  return lookup;
}

}  // namespace

std::string FirstUsableInterfaceIPv4(const ifaddrs* list) {
  for (const ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET) continue;
    // Interfaces that are down or loopback are skipped, as is any address that cannot be turned
    // into text.
    if ((it->ifa_flags & IFF_UP) == 0 || (it->ifa_flags & IFF_LOOPBACK) != 0) continue;
    std::string ip = Dotted(reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr);
    if (!ip.empty()) return ip;
  }
  return {};
}

LocalHostSources LocalHostSources::System() {
  return {[](char* name, std::size_t size) { return ::gethostname(name, size); }, InterfaceIPv4,
          ResolverIPv4};
}

HostNameLookup LookUpHostName(const LocalHostSources& from) {
  char name[HOST_NAME_MAX + 1] = {};
  // Passing size - 1 keeps the last byte zero, so a truncated name is still terminated. For
  // example, with HOST_NAME_MAX 64 the buffer holds 65 bytes and 64 are offered.
  if (from.host_name(name, sizeof name - 1) != 0)
    return {"localhost", WinsockErrorFromErrno(errno)};
  // An empty name falls back with error 0, since no call failed.
  if (name[0] == '\0') return {"localhost", 0};
  return {name, 0};
}

IPv4Lookup LookUpIPv4(const LocalHostSources& from, const std::string& host_name) {
  IPv4Lookup found{from.interface_ipv4(), {}};
  // The resolver is asked only when no interface gave an address, and only it fills the error.
  if (found.ip.empty()) found.ip = from.resolve_ipv4(host_name, found.error);
  if (found.ip.empty()) {
    found.ip = kLoopbackAddress;
  } else {
    // Any address found clears an earlier resolver error, so only a loopback fallback reports one.
    found.error.clear();
  }
  return found;
}

// Function-local statics: initialised once, thread-safe since C++11.
std::string LocalHostName() { return CachedName().name; }

std::string LocalIPv4() { return CachedAddress().ip; }

LocalHostFallbackReasons LocalHostFallbacks() {
  return {CachedName().error, CachedAddress().error};
}

}  // namespace ostrel::platform
