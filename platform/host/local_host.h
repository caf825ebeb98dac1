// The local host's name and IPv4 address.
//
// Both are looked up once per process, on first use, and cached; every
// later call returns the cached text. Safe to call from any thread, also
// concurrently on first use. Never fails: the name falls back to
// "localhost" and the address to "127.0.0.1"; LocalHostFallbacks() says
// which fell back and why, for the programs' warnings.
#pragma once

#include <string>

struct ifaddrs;

namespace ostrel::platform {

// The host name as gethostname() reports it.
std::string LocalHostName();

// The dotted IPv4 address of this host: the first IPv4 address of an
// interface that is up and not loopback; failing that, the first IPv4
// address the resolver gives for LocalHostName(); failing that,
// "127.0.0.1".
std::string LocalIPv4();

// Why a lookup fell back; zero or empty when it did not.
struct LocalHostFallbackReasons {
  int name_error = 0;         // Windows socket number of the failed host-name query
  std::string address_error;  // the resolver's failure when no address was found at all
};
LocalHostFallbackReasons LocalHostFallbacks();

// The first IPv4 address in an interface list (as getifaddrs() builds it)
// whose interface is up and not loopback, dotted; empty when there is none.
// Exposed for tests.
std::string FirstUsableInterfaceIPv4(const ifaddrs* list);

}  // namespace ostrel::platform
