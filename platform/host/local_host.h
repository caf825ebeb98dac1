// The local host's name and IPv4 address.
//
// Both are looked up once per process, on first use, and cached; every
// later call returns the cached text. Safe to call from any thread, also
// concurrently on first use. Never fails: the name falls back to
// "localhost" and the address to "127.0.0.1"; LocalHostFallbacks() says
// which fell back and why, for the programs' warnings.
#pragma once

#include <cstddef>
#include <functional>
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

// What the lookups ask the system; tests replace them to force each fallback.
struct LocalHostSources {
  // As gethostname(): 0, or -1 with errno set.
  std::function<int(char* name, std::size_t size)> host_name;
  // FirstUsableInterfaceIPv4 of the interfaces; empty when there is none.
  std::function<std::string()> interface_ipv4;
  // The first IPv4 address the resolver gives for `host`; empty with the
  // failure's text when it gives none.
  std::function<std::string(const std::string& host, std::string& failure)> resolve_ipv4;

  static LocalHostSources System();
};

// One uncached lookup each, as the cached values are made.
struct HostNameLookup {
  std::string name;
  int error = 0;  // see LocalHostFallbackReasons::name_error
};
HostNameLookup LookUpHostName(const LocalHostSources& from);
struct IPv4Lookup {
  std::string ip;
  std::string error;  // see LocalHostFallbackReasons::address_error
};
IPv4Lookup LookUpIPv4(const LocalHostSources& from, const std::string& host_name);

}  // namespace ostrel::platform
