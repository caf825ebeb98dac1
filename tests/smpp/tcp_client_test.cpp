/*
 * Exercises TtcTcpClient against real loopback sockets: its fixed receive queue, reads into the
 * queue's free tail, connecting, resolving names and binding the local end, bulk sending, and
 * waiting that can be cancelled or woken by a shutdown. Failures are checked through LastError,
 * which reports Windows error numbers even on this platform. Tests that can block create a
 * Watchdog first, so a hang ends the run with a message. The last tests count open descriptors to
 * show a client owns sockets only between a successful Connect and Disconnect.
 */
#include "smpp/tcp_client.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/open_files.h"
#include "tests/smpp/loopback.h"
#include "tests/smpp/watchdog.h"
#include "tests/support/descriptors_taken.h"
#include "tests/support/reserved_port.h"

namespace ostrel::smpp {
namespace {

using testing::LoopbackListener;
using testing::Watchdog;
using namespace std::chrono_literals;

// The octets count up and wrap at 256, so any position can be checked by its value; the queue test
// reads out[15] == 15 and then 16..19 after consuming 16.
std::vector<uint8_t> Sequence(int n) {
  std::vector<uint8_t> v(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
  return v;
}

// The port is handed over as text because the client resolves its port as a service string, as the
// "no-such-service-here" case shows.
bool ConnectTo(TtcTcpClient& c, uint16_t port, const std::string& host = "127.0.0.1") {
  c.SetRemoteHost(host);
  c.SetRemotePort(std::to_string(port));
  return c.Connect();
}

// PeekData copies without consuming and ReceiveData consumes from the front. A request larger than
// the queue returns only what is held (4 of 100). Append stops at the capacity, taking 8192 of
// 9000 octets.
TEST(TcpClient, QueuePeekAndReceive) {
  TtcTcpClient c;
  uint8_t out[100];
  EXPECT_EQ(c.BytesRead(), 0);
  EXPECT_EQ(c.PeekData(out, 16), 0);
  EXPECT_EQ(c.ReceiveData(out, 16), 0);

  const auto data = Sequence(20);
  ASSERT_EQ(c.Buffer().Append(data.data(), 20), 20);
  EXPECT_EQ(c.PeekData(out, 16), 16);
  EXPECT_EQ(c.BytesRead(), 20);
  EXPECT_EQ(out[15], 15);
  EXPECT_EQ(c.ReceiveData(out, 16), 16);
  EXPECT_EQ(c.BytesRead(), 4);
  EXPECT_EQ(c.PeekData(out, 4), 4);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{16, 17, 18, 19}));
  EXPECT_EQ(c.ReceiveData(out, 100), 4);
  EXPECT_EQ(c.BytesRead(), 0);

  ASSERT_EQ(c.Buffer().Append(data.data(), 20), 20);
  EXPECT_EQ(c.ReceiveData(out, 100), 20);
  EXPECT_EQ(c.BytesRead(), 0);
  const auto big = Sequence(9000);
  EXPECT_EQ(c.Buffer().Append(big.data(), 9000), 8192);
  EXPECT_TRUE(c.Buffer().Full());
}

TEST(TcpClient, ReadDataFillsOnlyTheFreeTail) {
  Watchdog dog(20s);
  LoopbackListener server;
  TtcTcpClient c;
  ASSERT_TRUE(ConnectTo(c, server.port()));
  const int peer = server.Accept();
  ASSERT_GE(peer, 0);
  const auto filler = Sequence(8000);
  // 8000 queued octets leave 192 free of 8192, fewer than the 300 sent, so the read must stop at
  // the free tail.
  c.Buffer().Append(filler.data(), 8000);
  const auto wire = std::vector<uint8_t>(300, 0xAB);
  ASSERT_EQ(send(peer, wire.data(), wire.size(), 0), 300);
  int got = 0;
  // A single ReadData may bring in fewer octets than are waiting, so reads repeat until the 192
  // free places are filled.
  while (got < 192) {
    ASSERT_TRUE(c.WaitReadable(-1));
    const int n = c.ReadData();
    ASSERT_GT(n, 0);
    got += n;
  }
  EXPECT_EQ(got, 192);
  EXPECT_EQ(c.BytesRead(), 8192);
  EXPECT_EQ(c.ReadData(), -2);  // no room: the caller must not spin on it
  uint8_t head[4];
  c.PeekData(head, 4);
  EXPECT_EQ(head[3], 3);  // the old octets stay at the start
  close(peer);
}

TEST(TcpClient, RefusedConnectionGivesTheWindowsNumberAndAllowsARetry) {
  // UnusedPort supplies a port with no listener, so the connect is refused; 10061 is the number
  // this refusal is reported as.
  const uint16_t port = testing::UnusedPort();
  TtcTcpClient c;
  EXPECT_FALSE(ConnectTo(c, port));
  EXPECT_EQ(c.LastError(), 10061);
  EXPECT_FALSE(c.Connected());
  EXPECT_FALSE(c.Active());
  LoopbackListener server;
  // The same client object connects after the failure, so a refused attempt leaves it reusable.
  EXPECT_TRUE(ConnectTo(c, server.port()));
  EXPECT_TRUE(c.Connected());
  EXPECT_TRUE(c.Connect());  // already connected stays connected
}

// Names are looked up in /etc/hosts only: without a localhost line there
// the lookup would ask a name server, which these tests never do.
bool HostsFileNamesLocalhost() {
  // A missing or unreadable file simply ends the loop and gives false, which skips the test.
  std::ifstream hosts("/etc/hosts");
  std::string line;
  while (std::getline(hosts, line)) {
    // Text from '#' onward is cut away before splitting, so a commented-out "localhost" does not
    // count; the first word is the address and the rest are names.
    std::istringstream words(line.substr(0, line.find('#')));
    std::string address, name;
    words >> address;
    if (address != "127.0.0.1") continue;
    while (words >> name) {
      if (name == "localhost") return true;
    }
  }
  return false;
}

TEST(TcpClient, ResolvesNamesAndServicesAndBindsTheLocalEnd) {
  if (!HostsFileNamesLocalhost()) GTEST_SKIP() << "/etc/hosts has no 127.0.0.1 localhost line";
  LoopbackListener server;
  TtcTcpClient byName;
  EXPECT_TRUE(ConnectTo(byName, server.port(), "localhost"));
  // Each accepted end is closed right away so the listener's queue has room for the next connect.
  close(server.Accept());
  // Starts with a digit but is no dotted quad: resolved as a name.
  TtcTcpClient digits;
  EXPECT_TRUE(ConnectTo(digits, server.port(), "127.1"));
  close(server.Accept());

  TtcTcpClient badPort;
  badPort.SetRemoteHost("127.0.0.1");
  // A service name that cannot be resolved makes Connect fail before any socket work, with a
  // nonzero LastError.
  badPort.SetRemotePort("no-such-service-here");
  EXPECT_FALSE(badPort.Connect());
  EXPECT_NE(badPort.LastError(), 0);

  const uint16_t localPort = testing::UnusedPort();
  TtcTcpClient bound;
  bound.SetLocalHost("127.0.0.1");
  bound.SetLocalPort(std::to_string(localPort));
  ASSERT_TRUE(ConnectTo(bound, server.port()));
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  // Raw accept is used instead of server.Accept to get the peer's address; its port equals
  // localPort only if the client bound its local end before connecting.
  const int fd = accept(server.fd(), reinterpret_cast<sockaddr*>(&peer), &len);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(ntohs(peer.sin_port), localPort);
  close(fd);
}

TEST(TcpClient, ConnectEmptiesTheQueueAndSettingsCloseTheSocket) {
  LoopbackListener server;
  TtcTcpClient c;
  c.Buffer().Append("abc", 3);
  ASSERT_TRUE(ConnectTo(c, server.port()));
  // Connect discards the three octets queued before it, so stale data never precedes the new
  // connection's bytes.
  EXPECT_EQ(c.BytesRead(), 0);
  c.SetRemotePort(std::to_string(server.port()));  // unchanged: stays open
  EXPECT_TRUE(c.Active());
  c.SetRemoteHost("localhost");
  EXPECT_FALSE(c.Active());
}

TEST(TcpClient, SendsEveryOctetAndSurvivesAClosedPeer) {
  Watchdog dog(30s);
  LoopbackListener server;
  TtcTcpClient c;
  ASSERT_TRUE(ConnectTo(c, server.port()));
  const int peer = server.Accept();
  ASSERT_GE(peer, 0);
  // 4 MiB (4 << 20 octets) is far more than the socket buffers hold, so SendBytes must keep
  // writing through partial sends while the reader thread drains the other end.
  const auto payload = Sequence(4 << 20);
  std::vector<uint8_t> received;
  std::thread reader([&] {
    uint8_t buf[65536];
    for (;;) {
      const ssize_t n = recv(peer, buf, sizeof buf, 0);
      if (n <= 0) break;
      received.insert(received.end(), buf, buf + n);
    }
  });
  EXPECT_TRUE(c.SendBytes(payload.data(), static_cast<int>(payload.size())));
  // Disconnect closes the client's end, which makes recv return 0 and ends the reader loop before
  // the join.
  c.Disconnect();
  reader.join();
  EXPECT_EQ(received, payload);
  close(peer);

  // Writing to a peer that has gone must fail, not raise SIGPIPE.
  TtcTcpClient d;
  ASSERT_TRUE(ConnectTo(d, server.port()));
  close(server.Accept());
  bool failed = false;
  // The first writes after the peer closed can still be accepted into the local buffer, so up to
  // 100 writes of 64 KiB are tried until one fails.
  for (int i = 0; i < 100 && !failed; ++i) failed = !d.SendBytes(payload.data(), 65536);
  EXPECT_TRUE(failed);
  // The failed write to the closed peer is reported as 10054.
  EXPECT_EQ(d.LastError(), 10054);
}

TEST(TcpClient, WaitReadableTellsDataFromCloseAndCanBeWoken) {
  Watchdog dog(20s);
  LoopbackListener server;
  TtcTcpClient c;
  ASSERT_TRUE(ConnectTo(c, server.port()));
  const int peer = server.Accept();
  // A 50 ms wait with nothing to read fails with 10060.
  EXPECT_FALSE(c.WaitReadable(50));
  EXPECT_EQ(c.LastError(), 10060);
  ASSERT_EQ(send(peer, "x", 1, 0), 1);
  EXPECT_TRUE(c.WaitReadable(-1));
  EXPECT_EQ(c.ReadData(), 1);

  // CancelBlocking may run before the wait begins; the wait still returns false because the
  // wake-up stays armed, as the comment below relies on.
  std::thread waker([&] { c.CancelBlocking(); });
  EXPECT_FALSE(c.WaitReadable(-1));
  EXPECT_EQ(c.LastError(), 10004);
  waker.join();

  ASSERT_TRUE(c.Connect());  // still connected; the wake-up stays armed
  c.Disconnect();
  ASSERT_TRUE(ConnectTo(c, server.port()));  // a new connection clears it
  const int peer2 = server.Accept();
  close(peer2);
  // A closed peer makes the wait fail with 10054 instead of reporting readable, and ReadData then
  // returns 0.
  EXPECT_FALSE(c.WaitReadable(-1));
  EXPECT_EQ(c.LastError(), 10054);
  EXPECT_EQ(c.ReadData(), 0);
  close(peer);
}

TEST(TcpClient, ShutdownWakesAReaderInAnotherThread) {
  Watchdog dog(20s);
  LoopbackListener server;
  TtcTcpClient c;
  ASSERT_TRUE(ConnectTo(c, server.port()));
  const int peer = server.Accept();
  bool readable = true;
  std::thread reader([&] { readable = c.WaitReadable(-1); });
  // The pause gives the reader time to block in WaitReadable before Shutdown, though it does not
  // guarantee it.
  std::this_thread::sleep_for(20ms);
  c.Shutdown();
  reader.join();
  EXPECT_FALSE(readable);
  // Shutdown from another thread ends the wait with 10058; Close is still needed afterwards to
  // release the socket.
  EXPECT_EQ(c.LastError(), 10058);
  c.Close();
  close(peer);
}

// An SMS alarm's relay is built long before it runs: its client holds no
// descriptor until it connects, and none once closed or refused.
TEST(TcpClient, HoldsDescriptorsOnlyWhileConnected) {
  LoopbackListener server;
  // The listener and the reserved port are set up before base is measured, so their descriptors
  // are not counted.
  const int closed = test::ReservePort();
  const std::size_t base = platform::OpenDescriptorCount();
  TtcTcpClient c;
  EXPECT_EQ(platform::OpenDescriptorCount(), base);
  ASSERT_TRUE(ConnectTo(c, server.port()));
  const int peer = server.Accept();
  // The socket, its wake-up descriptor and the accepted end.
  EXPECT_EQ(platform::OpenDescriptorCount(), base + 3);
  c.Disconnect();
  close(peer);
  EXPECT_EQ(platform::OpenDescriptorCount(), base);
  // Connecting to the reserved port is refused and leaves the count at base, so a failed connect
  // releases what it opened.
  EXPECT_FALSE(ConnectTo(c, static_cast<uint16_t>(closed)));
  EXPECT_EQ(c.LastError(), 10061);
  EXPECT_EQ(platform::OpenDescriptorCount(), base);
  {
    test::DescriptorsTaken none;
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(ConnectTo(c, server.port()));
    // With the descriptors taken, Connect fails with 10024. The count after the block ends shows
    // that this failure left nothing open.
    EXPECT_EQ(c.LastError(), 10024);
  }
  EXPECT_EQ(platform::OpenDescriptorCount(), base);
}

TEST(TcpClient, ConnectIsBoundedByItsTimeOut) {
  Watchdog dog(60s);
  // A listener that never accepts, with the smallest queue: once the queue
  // is full, further handshakes are not answered.
  LoopbackListener server(0);
  std::vector<std::unique_ptr<TtcTcpClient>> clients;
  bool timedOut = false;
  // Each client is kept in the vector so its connection stays in the listener's queue. The loop
  // stops at the first connect that fails with 10060 after its 300 ms limit, or after 8 clients.
  for (int i = 0; i < 8 && !timedOut; ++i) {
    auto c = std::make_unique<TtcTcpClient>();
    c->SetConnectTimeout(300);
    if (!ConnectTo(*c, server.port())) timedOut = c->LastError() == 10060;
    clients.push_back(std::move(c));
  }
  EXPECT_TRUE(timedOut);
}

}  // namespace
}  // namespace ostrel::smpp
