#include "tests/inet/support/lookup_shim.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

namespace ostrel::testing {
namespace {

std::atomic<int> started{0};
std::atomic<int> running{0};
std::mutex mu;
std::condition_variable released_cv;
unsigned releases = 0;  // ReleaseLookups() calls so far

bool EndsWith(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// 127.0.0.1 with the service's port (a number), as the system's answer has it.
addrinfo* Loopback(const char* service) {
  auto* a = static_cast<addrinfo*>(std::calloc(1, sizeof(addrinfo) + sizeof(sockaddr_in)));
  if (a == nullptr) return nullptr;
  auto* in = reinterpret_cast<sockaddr_in*>(a + 1);
  in->sin_family = AF_INET;
  in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  in->sin_port = htons(static_cast<uint16_t>(service != nullptr ? std::atoi(service) : 0));
  a->ai_family = AF_INET;
  a->ai_socktype = SOCK_STREAM;
  a->ai_protocol = IPPROTO_TCP;
  a->ai_addrlen = sizeof(sockaddr_in);
  a->ai_addr = reinterpret_cast<sockaddr*>(in);
  return a;
}

int Slow(const char* service, addrinfo** res) {
  // The socket a resolver would ask its server through; nothing is sent.
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return EAI_SYSTEM;  // errno says why
  {
    std::unique_lock lock(mu);
    released_cv.wait_for(lock, std::chrono::seconds(1), [] { return false; });
  }
  ::close(fd);
  *res = Loopback(service);
  return *res != nullptr ? 0 : EAI_MEMORY;
}

int Never() {
  std::unique_lock lock(mu);
  const unsigned seen = releases;
  released_cv.wait_for(lock, std::chrono::seconds(30), [seen] { return releases != seen; });
  return EAI_AGAIN;
}

int Answer(std::string_view name, const char* service, addrinfo** res) {
  ++started;
  ++running;
  int rc = EAI_NONAME;
  if (EndsWith(name, ".slow.lookup.test")) rc = Slow(service, res);
  if (EndsWith(name, ".never.lookup.test")) rc = Never();
  --running;
  return rc;
}

using GetAddrInfo = int (*)(const char*, const char*, const addrinfo*, addrinfo**);

}  // namespace

bool ShimActive() {
  return ::dlsym(RTLD_DEFAULT, "getaddrinfo") == reinterpret_cast<void*>(&::getaddrinfo);
}
int LookupsStarted() { return started.load(); }
int LookupsRunning() { return running.load(); }
void ReleaseLookups() {
  std::lock_guard lock(mu);
  ++releases;
  released_cv.notify_all();
}

}  // namespace ostrel::testing

// Exported from the program (ENABLE_EXPORTS), so it comes before the C
// library's for every caller in the process. An answer is one block with no
// canonical name, as the C library's freeaddrinfo frees its own.
extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints,
                           addrinfo** res) {
  if (node != nullptr && (ostrel::testing::EndsWith(node, ".lookup.test") ||
                          ostrel::testing::EndsWith(node, ".lookup.test."))) {
    return ostrel::testing::Answer(node, service, res);
  }
  static const auto next =
      reinterpret_cast<ostrel::testing::GetAddrInfo>(::dlsym(RTLD_NEXT, "getaddrinfo"));
  if (next == nullptr) return EAI_FAIL;
  return next(node, service, hints, res);
}
