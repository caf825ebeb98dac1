/*
 * Tests the local host lookups in three ways: FirstUsableInterfaceIPv4 over hand-built interface
 * lists, the cached LocalIPv4, LocalHostName and LocalHostFallbacks against the live system, and
 * LookUpHostName and LookUpIPv4 over fake sources that script each answer. The fakes record every
 * resolver query, so a test can prove a source was skipped. Each lookup's kept error is passed to
 * foundation::LocalHostWarnings to check the warnings the programs report. The last test reads the
 * cached values from eight threads and expects them all to agree.
 */
#include "platform/host/local_host.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/local_host_info.h"

namespace ostrel::platform {
namespace {

// One interface to build: its address family, its IFF_* flags and an optional address.
struct Entry {
  int family;
  unsigned flags;
  const char* address;  // dotted IPv4, or nullptr for an entry without address
};

// Builds a getifaddrs()-shaped list over storage the fixture owns.
class InterfaceList {
 public:
  // Both deques grow by emplace_back, which never moves earlier elements, so each node's pointer
  // into addrs_ stays valid while later entries are added.
  explicit InterfaceList(const std::vector<Entry>& entries) {
    for (const Entry& e : entries) {
      sockaddr_in& sa = addrs_.emplace_back();
      // The family is set even for an entry without address, whose node then carries a null
      // ifa_addr.
      sa.sin_family = static_cast<sa_family_t>(e.family);
      // The address bytes are always parsed as IPv4, so the AF_INET6 case must be rejected by its
      // family alone.
      if (e.address != nullptr) inet_pton(AF_INET, e.address, &sa.sin_addr);
      ifaddrs& node = nodes_.emplace_back();
      // Every node gets the same name, so only flags, family and address can set entries apart.
      node.ifa_name = const_cast<char*>("if");
      node.ifa_flags = e.flags;
      node.ifa_addr = e.address != nullptr ? reinterpret_cast<sockaddr*>(&sa) : nullptr;
    }
    // Each node points to the next; the last keeps the zeroed ifa_next of its value-initialised
    // node, which ends the list.
    for (size_t i = 0; i + 1 < nodes_.size(); ++i) nodes_[i].ifa_next = &nodes_[i + 1];
  }
  // An empty list yields a null head, which the "empty list" case hands to the picker.
  const ifaddrs* head() const { return nodes_.empty() ? nullptr : &nodes_.front(); }

 private:
  std::deque<sockaddr_in> addrs_;
  std::deque<ifaddrs> nodes_;
};

TEST(FirstUsableInterfaceIPv4, PicksFirstUpNonLoopbackIPv4) {
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    std::string expected;
  };
  const unsigned up = IFF_UP;
  // Loopback entries are also up, so they are rejected only for IFF_LOOPBACK.
  const unsigned lo = IFF_UP | IFF_LOOPBACK;
  const std::vector<Case> cases = {
      {"empty list", {}, ""},
      {"loopback only", {{AF_INET, lo, "127.0.0.1"}}, ""},
      {"loopback first", {{AF_INET, lo, "127.0.0.1"}, {AF_INET, up, "10.1.2.3"}}, "10.1.2.3"},
      {"down interface skipped",
       {{AF_INET, 0, "10.9.9.9"}, {AF_INET, up, "192.168.0.7"}},
       "192.168.0.7"},
      {"non-IPv4 skipped", {{AF_INET6, up, "10.0.0.1"}, {AF_INET, up, "172.16.0.2"}}, "172.16.0.2"},
      {"entry without address skipped",
       {{AF_INET, up, nullptr}, {AF_INET, up, "10.0.0.5"}},
       "10.0.0.5"},
      {"first of several wins", {{AF_INET, up, "10.0.0.1"}, {AF_INET, up, "10.0.0.2"}}, "10.0.0.1"},
  };
  for (const Case& c : cases) {
    InterfaceList list(c.entries);
    // The case name is printed on failure to tell the cases apart.
    EXPECT_EQ(FirstUsableInterfaceIPv4(list.head()), c.expected) << c.name;
  }
}

TEST(LocalHost, AddressIsDottedIPv4AndFollowsInterfacesWhenThereIsOne) {
  // LocalIPv4 must always parse as dotted IPv4; it must match the live interfaces only when one is
  // usable, since otherwise it came from a fallback.
  const std::string ip = LocalIPv4();
  in_addr parsed{};
  ASSERT_EQ(inet_pton(AF_INET, ip.c_str(), &parsed), 1) << ip;

  ifaddrs* list = nullptr;
  ASSERT_EQ(getifaddrs(&list), 0);
  const std::string from_interfaces = FirstUsableInterfaceIPv4(list);
  freeifaddrs(list);
  if (!from_interfaces.empty()) {
    EXPECT_EQ(ip, from_interfaces);
  }
}

TEST(LocalHost, NameIsTheSystemHostName) {
  // The zeroed buffer and the size one short of it keep a terminating zero even if the name is
  // cut.
  char name[HOST_NAME_MAX + 1] = {};
  ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
  EXPECT_EQ(LocalHostName(), std::string(name));
}

// Only a lookup that fell back has a reason; here the name query works and
// an address that is not the loopback one was found. The cached values and
// reasons are those of one lookup over the system's sources.
TEST(LocalHost, FallbackReasonsOnlyForLookupsThatFellBack) {
  const LocalHostFallbackReasons why = LocalHostFallbacks();
  EXPECT_EQ(why.name_error, 0);
  // A non-loopback address means the address lookup did not fall back.
  if (LocalIPv4() != "127.0.0.1") {
    EXPECT_EQ(why.address_error, "");
  }
  // The converse: any address reason means the loopback address was used.
  if (!why.address_error.empty()) {
    EXPECT_EQ(LocalIPv4(), "127.0.0.1");
  }
  // Fresh lookups over the system sources must reproduce the cached values and reasons.
  const HostNameLookup name = LookUpHostName(LocalHostSources::System());
  EXPECT_EQ(name.name, LocalHostName());
  EXPECT_EQ(name.error, why.name_error);
  const IPv4Lookup address = LookUpIPv4(LocalHostSources::System(), LocalHostName());
  EXPECT_EQ(address.ip, LocalIPv4());
  EXPECT_EQ(address.error, why.address_error);
}

// Sources that answer as the test says and record what was asked; a source
// the case leaves unset must not be asked.
struct FakeSources {
  // A non-zero value makes the name query fail, returning it with host_name_errno in errno.
  int host_name_result = 0;
  int host_name_errno = 0;
  std::string host_name;
  std::string interface_ip;
  std::string resolved_ip;
  std::string resolver_failure;
  std::vector<std::string> resolved_hosts;

  LocalHostSources Make() {
    return {[this](char* name, std::size_t size) {
              if (host_name_result != 0) {
                errno = host_name_errno;
                return host_name_result;
              }
              // Copies at most size characters of host_name into the caller's buffer.
              host_name.copy(name, size);
              return 0;
            },
            [this] { return interface_ip; },
            [this](const std::string& host, std::string& failure) {
              // Every query is recorded, also those that fail.
              resolved_hosts.push_back(host);
              // The failure text is given only when there is no address to return.
              if (resolved_ip.empty()) failure = resolver_failure;
              return resolved_ip;
            }};
  }
};

// A failed host-name query falls back to "localhost" and keeps its socket
// number, which chooses the warning the programs report.
TEST(LocalHostLookUp, NameFallsBackWithTheQuerysSocketNumber) {
  // Each row holds the query's result and errno, the system name, then the expected name, socket
  // number and warnings; only ENETDOWN (10050) and EINPROGRESS (10036) produce warnings, EFAULT
  // (10014) does not.
  struct Case {
    int result, err;
    std::string system_name, name;
    int error;
    std::vector<std::string> warnings;
  } cases[] = {
      {0, 0, "collector-7", "collector-7", 0, {}},
      {0, 0, "", "localhost", 0, {}},
      {-1, ENETDOWN, "", "localhost", 10050, {"ERR00303 : Network is down."}},
      {-1, EINPROGRESS, "", "localhost", 10036, {"ERR00304 : Network is in progress."}},
      {-1, EFAULT, "", "localhost", 10014, {}},
  };
  for (const Case& c : cases) {
    FakeSources fake;
    fake.host_name_result = c.result;
    fake.host_name_errno = c.err;
    fake.host_name = c.system_name;
    const HostNameLookup got = LookUpHostName(fake.Make());
    EXPECT_EQ(got.name, c.name) << c.err;
    EXPECT_EQ(got.error, c.error) << c.err;
    // The address reason is empty, so only the name error can choose warnings.
    EXPECT_EQ(foundation::LocalHostWarnings({got.error, ""}), c.warnings) << c.err;
  }
}

// The address: the interface's when there is one (the resolver is not asked),
// else the resolver's for the host name, else 127.0.0.1 with the resolver's
// failure, which the programs report as ERR00305.
TEST(LocalHostLookUp, AddressFallsBackToTheResolverThenToLoopback) {
  // With neither an interface nor a resolved address, this text is both the kept error and the
  // tail of the ERR00305 warning.
  const std::string not_found = "Socket Error # 11001 Host not found.";
  struct Case {
    std::string interface_ip, resolved_ip, failure;
    std::string ip, error;
    bool resolver_asked;
    std::vector<std::string> warnings;
  } cases[] = {
      {"10.1.2.3", "192.0.2.9", "", "10.1.2.3", "", false, {}},
      {"", "192.0.2.9", "", "192.0.2.9", "", true, {}},
      {"",
       "",
       not_found,
       "127.0.0.1",
       not_found,
       true,
       {"ERR00305 : Network connection fail. : " + not_found}},
  };
  for (const Case& c : cases) {
    FakeSources fake;
    fake.interface_ip = c.interface_ip;
    fake.resolved_ip = c.resolved_ip;
    fake.resolver_failure = c.failure;
    const IPv4Lookup got = LookUpIPv4(fake.Make(), "collector-7");
    EXPECT_EQ(got.ip, c.ip) << c.interface_ip << "|" << c.resolved_ip;
    EXPECT_EQ(got.error, c.error) << c.interface_ip << "|" << c.resolved_ip;
    // The resolver is asked exactly once, with the host name given to LookUpIPv4, or not at all
    // when the interface answered.
    EXPECT_EQ(fake.resolved_hosts, c.resolver_asked ? std::vector<std::string>{"collector-7"}
                                                    : std::vector<std::string>{});
    // The name error is 0, so only the address error can choose warnings.
    EXPECT_EQ(foundation::LocalHostWarnings({0, got.error}), c.warnings);
  }
}

// Eight threads read both cached values at once; each must equal what a later call on this thread
// returns.
TEST(LocalHost, ConcurrentCallersSeeOneValue) {
  constexpr int kThreads = 8;
  std::vector<std::string> ips(kThreads), names(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      ips[i] = LocalIPv4();
      names[i] = LocalHostName();
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(ips[i], LocalIPv4());
    EXPECT_EQ(names[i], LocalHostName());
  }
}

}  // namespace
}  // namespace ostrel::platform
