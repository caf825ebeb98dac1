#include "platform/host/local_host.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <climits>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace ostrel::platform {
namespace {

struct Entry {
  int family;
  unsigned flags;
  const char* address;  // dotted IPv4, or nullptr for an entry without address
};

// Builds a getifaddrs()-shaped list over storage the fixture owns.
class InterfaceList {
 public:
  explicit InterfaceList(const std::vector<Entry>& entries) {
    for (const Entry& e : entries) {
      sockaddr_in& sa = addrs_.emplace_back();
      sa.sin_family = static_cast<sa_family_t>(e.family);
      if (e.address != nullptr) inet_pton(AF_INET, e.address, &sa.sin_addr);
      ifaddrs& node = nodes_.emplace_back();
      node.ifa_name = const_cast<char*>("if");
      node.ifa_flags = e.flags;
      node.ifa_addr = e.address != nullptr ? reinterpret_cast<sockaddr*>(&sa) : nullptr;
    }
    for (size_t i = 0; i + 1 < nodes_.size(); ++i) nodes_[i].ifa_next = &nodes_[i + 1];
  }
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
    EXPECT_EQ(FirstUsableInterfaceIPv4(list.head()), c.expected) << c.name;
  }
}

TEST(LocalHost, AddressIsDottedIPv4AndFollowsInterfacesWhenThereIsOne) {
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
  char name[HOST_NAME_MAX + 1] = {};
  ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
  EXPECT_EQ(LocalHostName(), std::string(name));
}

// Only a lookup that fell back has a reason; here the name query works and
// an address that is not the loopback one was found.
TEST(LocalHost, FallbackReasonsOnlyForLookupsThatFellBack) {
  const LocalHostFallbackReasons why = LocalHostFallbacks();
  EXPECT_EQ(why.name_error, 0);
  if (LocalIPv4() != "127.0.0.1") {
    EXPECT_EQ(why.address_error, "");
  }
  if (!why.address_error.empty()) {
    EXPECT_EQ(LocalIPv4(), "127.0.0.1");
  }
}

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
