// Server mode of the relay: accepted connections are served on their own
// receive threads and answered on the connection each request came from.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>

#include "platform/msgwin/msgwin.h"
#include "smpp/smsc_relay_smpp.h"
#include "tests/smpp/loopback.h"
#include "tests/smpp/watchdog.h"

namespace ostrel::smpp {
namespace {

using namespace std::chrono_literals;

bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    platform::PumpPendingMessages();
    platform::WaitForWindowMessage(20);
  }
  return true;
}

// A plain ESME-side socket talking to the relay's server.
class RawPeer {
 public:
  explicit RawPeer(uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~RawPeer() { Close(); }
  bool connected() const { return connected_; }
  int fd() const { return fd_; }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  bool Send(const TByteDynArray& b) {
    return send(fd_, b.data(), b.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(b.size());
  }
  // Whatever arrived so far, without waiting.
  void Drain() {
    uint8_t buf[4096];
    for (;;) {
      const ssize_t n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
      if (n <= 0) return;
      got.insert(got.end(), buf, buf + n);
    }
  }
  TByteDynArray got;

 private:
  int fd_ = -1;
  bool connected_ = false;
};

TByteDynArray Header(uint32_t length, uint32_t id, uint32_t seq) {
  TtcSMSCMessageSMPP m;
  m.WriteHeader({length, id, 0, seq});
  return m.Data;
}

TEST(SmscRelayServer, AnswersEachConnectionOnItsOwnSocket) {
  testing::Watchdog dog(30s);
  TtcSMSCRelaySMPP relay;
  ASSERT_EQ(relay.StartServer(0, 0), 0);
  const uint16_t port = relay.ServerPort();
  ASSERT_NE(port, 0);
  EXPECT_EQ(relay.StartServer(0, 0), kRelayWrongState);

  RawPeer a(port), b(port);
  ASSERT_TRUE(a.connected());
  ASSERT_TRUE(b.connected());
  ASSERT_TRUE(a.Send(Header(16, kEnquireLink, 11)));
  ASSERT_TRUE(b.Send(Header(16, kEnquireLink, 22)));
  ASSERT_TRUE(PumpUntil([&] {
    a.Drain();
    b.Drain();
    return a.got.size() >= 16 && b.got.size() >= 16;
  }));
  EXPECT_EQ(a.got, Header(16, kEnquireLink | kResponseBit, 11));
  EXPECT_EQ(b.got, Header(16, kEnquireLink | kResponseBit, 22));
  EXPECT_EQ(relay.ServerConnectionCount(), 2u);

  // A finished connection is joined and freed on the window thread.
  a.Close();
  ASSERT_TRUE(PumpUntil([&] { return relay.ServerConnectionCount() == 1; }));

  relay.StopServer();
  EXPECT_EQ(relay.ServerPort(), 0);
  RawPeer late(port);
  EXPECT_FALSE(late.connected());
  // b is still served after the listening socket is gone.
  ASSERT_TRUE(b.Send(Header(16, kEnquireLink, 23)));
  ASSERT_TRUE(PumpUntil([&] {
    b.Drain();
    return b.got.size() >= 32;
  }));
}

TEST(SmscRelayServer, ListeningFailureGivesTheSocketNumber) {
  testing::LoopbackListener taken;
  TtcSMSCRelaySMPP relay;
  EXPECT_EQ(relay.StartServer(0, taken.port()), 10048);
  EXPECT_EQ(relay.ServerPort(), 0);
  EXPECT_EQ(relay.StartServer(0, 0), 0);
}

TEST(SmscRelayServer, DestructionEndsEveryConnection) {
  testing::Watchdog dog(30s);
  std::vector<std::unique_ptr<RawPeer>> peers;
  {
    TtcSMSCRelaySMPP relay;
    ASSERT_EQ(relay.StartServer(0, 0), 0);
    for (int i = 0; i < 5; ++i) peers.push_back(std::make_unique<RawPeer>(relay.ServerPort()));
    for (auto& p : peers) ASSERT_TRUE(p->Send(Header(16, kEnquireLink, 1)));
    // Copies wait for a window that is never pumped; half a PDU waits too.
    ASSERT_TRUE(peers[0]->Send(Header(40, kDeliverSm, 2)));
    ASSERT_TRUE(PumpUntil([&] { return relay.ServerConnectionCount() == 5; }));
  }
  // Every accepted socket was shut down: each peer reads the end.
  for (auto& p : peers) {
    uint8_t buf[64];
    ssize_t n;
    do {
      n = recv(p->fd(), buf, sizeof buf, 0);
    } while (n > 0);
    EXPECT_EQ(n, 0);
  }
}

}  // namespace
}  // namespace ostrel::smpp
