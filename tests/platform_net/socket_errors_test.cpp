/*
 * Checks how POSIX errno values and getaddrinfo results turn into Windows socket error numbers and
 * their texts. A real connect to an unused loopback port must read as 10061.
 */
#include "platform/net/socket_errors.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "tests/support/reserved_port.h"

namespace ostrel::platform {
namespace {

TEST(SocketErrors, MapsErrnoToWindowsNumbers) {
  struct Case {
    int err;
    int expected;
  } cases[] = {
      {0, 0},
      {ECONNREFUSED, 10061},
      {ETIMEDOUT, 10060},
      {ECONNRESET, 10054},
      {EPIPE, 10054},
      {EADDRINUSE, 10048},
      {EADDRNOTAVAIL, 10049},
      {EHOSTUNREACH, 10065},
      {ENETUNREACH, 10051},
      {EACCES, 10013},
      {EWOULDBLOCK, 10035},
      {ENOTCONN, 10057},
      {EIO, EIO},  // no socket meaning: kept as is
  };
  // EPIPE and ECONNRESET both give 10054, and an errno with no socket number, like EIO, comes back
  // unchanged.
  for (const auto& c : cases) {
    EXPECT_EQ(WinsockErrorFromErrno(c.err), c.expected) << "errno " << c.err;
  }
}

TEST(SocketErrors, MapsResolverResults) {
  EXPECT_EQ(WinsockErrorFromResolver(0, 0), 0);
  EXPECT_EQ(WinsockErrorFromResolver(EAI_NONAME, 0), 11001);
  EXPECT_EQ(WinsockErrorFromResolver(EAI_AGAIN, 0), 11002);
  EXPECT_EQ(WinsockErrorFromResolver(EAI_FAIL, 0), 11003);
  // With EAI_SYSTEM the second argument, an errno, decides: ECONNREFUSED gives 10061 as in the
  // errno table.
  EXPECT_EQ(WinsockErrorFromResolver(EAI_SYSTEM, ECONNREFUSED), 10061);
}

TEST(SocketErrors, TextsForKnownAndUnknownNumbers) {
  EXPECT_EQ(WinsockErrorText(10061), "Connection refused.");
  EXPECT_EQ(WinsockErrorText(11001), "Host not found.");
  // Numbers without a text, such as 12345, share one fallback string.
  EXPECT_EQ(WinsockErrorText(12345), "Unknown socket error.");
}

// A real refused connection on loopback reads as 10061.
TEST(SocketErrors, RefusedLoopbackConnectIs10061) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(test::ReservePort()));  // nobody listens on it

  int s = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  int rc = connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  // errno is saved right after connect, before close can overwrite it.
  int err = errno;
  close(s);
  // The result is checked only after close, so an early return from the assertion leaves no socket
  // open.
  ASSERT_NE(rc, 0);
  EXPECT_EQ(WinsockErrorFromErrno(err), 10061);
}

}  // namespace
}  // namespace ostrel::platform
