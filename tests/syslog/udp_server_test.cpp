/*
 * Tests TIdSyslogServer, the UDP syslog listener, over loopback sockets. Each server starts
 * through StartOnLoopback on a system-picked port with a fixed clock, and a Collector or a
 * hand-written handler records what the listener thread passes to OnSyslog. The tests cover
 * parsing and its fallbacks, order, batch end events, per-datagram message state, draining the
 * socket under a slow handler, and size limits. They also cover handler failures, start and stop
 * rules, bind errors, listener failure and the kernel receive buffer. WaitUnder and
 * ReceiveQueueBytes poll state that the listener changes on its own thread.
 */
#include "syslog/udp_server.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "fixed_clock.h"
#include "platform/net/socket_errors.h"
#include "syslog/errors.h"
#include "udp_test_util.h"

namespace ostrel::syslog {
namespace {

using testing::At;
using testing::Collector;
using testing::FixedClock;
using testing::LoopbackSocket;
using testing::Received;

// Fixed clock time, used as the stamp for a datagram with no parseable header and as the source of
// the year, which the header date lacks.
const LocalDateTime kNow = At(2026, 12, 10, 10, 20, 30, 456);

// A server on 127.0.0.1 with a free port, stopped by its destructor.
void StartOnLoopback(TIdSyslogServer& server, Collector* collector) {
  server.SetBindAddress("127.0.0.1");
  server.SetDefaultPort(0);
  server.SetClock(FixedClock(kNow));
  if (collector != nullptr) server.SetOnSyslog(collector->Handler());
  server.SetActive(true);
  // An ASSERT here returns only from this helper, so the calling test keeps running after a failed
  // start.
  ASSERT_TRUE(server.Active());
  ASSERT_NE(server.BoundPort(), 0);
}

TEST(SyslogServer, Defaults) {
  TIdSyslogServer server;
  EXPECT_EQ(server.DefaultPort(), 514);
  // Defaults: port 514, an 8192 byte receive buffer and all IPv4 addresses.
  EXPECT_EQ(server.BufferSize(), 8192);
  EXPECT_EQ(server.BindAddress(), "0.0.0.0");
  EXPECT_FALSE(server.Active());
}

TEST(SyslogServer, ParsesEachDatagramOnTheListenerThread) {
  Collector collector;
  TIdSyslogServer server;
  StartOnLoopback(server, &collector);
  LoopbackSocket peer;
  ASSERT_TRUE(peer.SendTo(server.BoundPort(), "<67>Oct  5 12:00:00 gw1 app[12]: disk full"));
  ASSERT_TRUE(peer.SendTo(server.BoundPort(), "no header"));

  const auto got = collector.WaitFor(2);
  ASSERT_EQ(got.size(), 2u);
  const Received& r = got[0];
  // PRI 67 splits into UUCP (67 / 8 = 8) and error (67 % 8 = 3).
  EXPECT_EQ(r.pri, 67);
  EXPECT_EQ(r.facility, sfUUCP);
  EXPECT_EQ(r.severity, slError);
  EXPECT_EQ(r.host, "gw1");
  EXPECT_EQ(FormatDateTime(r.stamp), "2026-10-05 12:00:00");
  EXPECT_EQ(r.process, "app");
  EXPECT_EQ(r.pid, 12);
  EXPECT_EQ(r.content, " disk full");
  EXPECT_EQ(r.peer_ip, "127.0.0.1");
  EXPECT_EQ(r.peer_port, peer.port());
  EXPECT_EQ(r.local_port, server.BoundPort());
  // OnSyslog runs on the listener's own thread, never on the caller's. The second datagram shows
  // that one thread serves every datagram.
  EXPECT_NE(r.thread, std::this_thread::get_id());

  // A header-less datagram falls back to the sender's address.
  EXPECT_EQ(got[1].pri, 13);
  EXPECT_EQ(got[1].host, "127.0.0.1");
  // Without a header the whole datagram becomes the text, PRI defaults to 13, and the stamp is the
  // clock's time.
  EXPECT_EQ(got[1].text, "no header");
  EXPECT_EQ(got[1].stamp, kNow);
  EXPECT_EQ(got[1].thread, r.thread);
}

TEST(SyslogServer, DatagramsArriveInOrder) {
  Collector collector;
  TIdSyslogServer server;
  StartOnLoopback(server, &collector);
  LoopbackSocket peer;
  constexpr int kCount = 50;
  for (int i = 0; i < kCount; ++i) {
    ASSERT_TRUE(peer.SendTo(server.BoundPort(), "<13>Oct  5 12:00:00 h n" + std::to_string(i)));
  }
  const auto got = collector.WaitFor(kCount);
  ASSERT_EQ(got.size(), static_cast<std::size_t>(kCount));
  // A single listener thread hands the datagrams to the handler in the order it reads them.
  for (int i = 0; i < kCount; ++i) EXPECT_EQ(got[i].text, "n" + std::to_string(i));
}

// Waits, within the watchdog, until `done` holds under `mu`.
template <typename Done>
bool WaitUnder(std::mutex& mu, Done done) {
  // Checks `done` under the lock, but sleeps 1 ms outside it so the listener can take the lock in
  // between. Returning false after kWatchdog lets the test fail instead of hang.
  const auto end = std::chrono::steady_clock::now() + testing::kWatchdog;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mu);
      if (done()) return true;
    }
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

TEST(SyslogServer, BatchEndFollowsTheDatagramsOfEachReceive) {
  std::mutex mu;
  std::string events;  // 'd' per datagram, 'e' per batch end
  TIdSyslogServer server;
  server.SetOnSyslog([&](TIdSyslogServer&, TIdSysLogMessage&, const TIdSocketHandle&) {
    std::lock_guard<std::mutex> lock(mu);
    events += 'd';
  });
  bool raised = false;
  server.SetOnBatchEnd([&](TIdSyslogServer&) {
    std::lock_guard<std::mutex> lock(mu);
    events += 'e';
    if (!raised) {
      raised = true;
      throw std::runtime_error("batch end failed");  // costs nothing later
    }
  });
  StartOnLoopback(server, nullptr);
  LoopbackSocket peer;
  constexpr int kCount = 200;
  for (int i = 0; i < kCount; ++i) {
    ASSERT_TRUE(peer.SendTo(server.BoundPort(), "<13>Oct  5 12:00:00 h n" + std::to_string(i)));
  }
  // Waits for every datagram and a final batch end. Then the string must start with 'd' and never
  // hold "ee", which would mean a batch end with no datagram. The first batch end throws, and the
  // server must keep running and raising later events.
  ASSERT_TRUE(WaitUnder(mu, [&] {
    return std::count(events.begin(), events.end(), 'd') == kCount && events.back() == 'e';
  }));
  std::lock_guard<std::mutex> lock(mu);
  EXPECT_EQ(events.front(), 'd');
  EXPECT_EQ(events.find("ee"), std::string::npos) << "a batch end with no datagram: " << events;
  EXPECT_TRUE(server.Active());
}

TEST(SyslogServer, EachDatagramGetsAMessageAsNew) {
  std::mutex mu;
  std::vector<std::string> seen;
  TIdSyslogServer server;
  server.SetOnSyslog([&](TIdSyslogServer&, TIdSysLogMessage& m, const TIdSocketHandle&) {
    std::lock_guard<std::mutex> lock(mu);
    seen.push_back(std::to_string(m.Pri()) + " " + m.Hostname() + " " + m.Msg().Text() + " " +
                   (m.Msg().PIDAvailable() ? "pid" : "-"));
    // A handler may change the message; the next datagram must not see it.
    m.SetPri(0);
    m.SetHostname("changed");
    m.Msg().SetPIDAvailable(true);
  });
  StartOnLoopback(server, nullptr);
  LoopbackSocket peer;
  ASSERT_TRUE(peer.SendTo(server.BoundPort(), "<67>Oct  5 12:00:00 gw1 app[12]: disk full"));
  ASSERT_TRUE(peer.SendTo(server.BoundPort(), "no header"));
  ASSERT_TRUE(WaitUnder(mu, [&] { return seen.size() == 2; }));
  std::lock_guard<std::mutex> lock(mu);
  // The first handler set PRI 0, a new host and the PID flag, and none of that shows in the second
  // line. The flag reads "-" even for "app[12]", because parsing does not set it.
  EXPECT_EQ(seen[0], "67 gw1 app[12]: disk full -");
  EXPECT_EQ(seen[1], "13 127.0.0.1 no header -");
}

// Bytes waiting in the kernel's buffer of the UDP socket bound to 127.0.0.1:port.
long ReceiveQueueBytes(int port) {
  char local[32];
  std::snprintf(local, sizeof local, "0100007F:%04X ", port);
  std::ifstream in("/proc/net/udp");
  std::string line;
  while (std::getline(in, line)) {
    const auto at = line.find(local);
    if (at == std::string::npos) continue;
    // remote address, state, then tx_queue:rx_queue in hexadecimal
    std::istringstream fields(line.substr(at + std::string(local).size()));
    std::string remote, state, queues;
    fields >> remote >> state >> queues;
    // The hex number after the colon is the receive queue. Returning -1 when no line matches never
    // equals 0, so a waiting caller keeps polling.
    return std::stol(queues.substr(queues.find(':') + 1), nullptr, 16);
  }
  return -1;
}

TEST(SyslogServer, ABusyHandlerLeavesNoDatagramInTheSocket) {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  std::vector<std::string> texts;
  TIdSyslogServer server;
  server.SetOnSyslog([&](TIdSyslogServer&, TIdSysLogMessage& m, const TIdSocketHandle&) {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return open; });  // the first one holds the listener
    texts.push_back(m.Msg().Text());
  });
  StartOnLoopback(server, nullptr);
  LoopbackSocket peer;
  // Far more than the socket's buffer holds, sent while the handler is held:
  // each chunk leaves the socket before the next goes.
  constexpr int kChunks = 10, kPerChunk = 2000;
  for (int c = 0; c < kChunks; ++c) {
    for (int i = 0; i < kPerChunk; ++i) {
      ASSERT_TRUE(peer.SendTo(server.BoundPort(),
                              "<13>Oct  5 12:00:00 h n" + std::to_string(c * kPerChunk + i)));
    }
    // WaitUnder needs a mutex, but the queue is read from /proc rather than shared state, so a
    // local one is enough.
    std::mutex unused;
    // An empty kernel queue while the handler is blocked shows the listener keeps reading
    // datagrams off the socket and holding them. So a slow handler does not leave datagrams to a
    // full socket buffer.
    ASSERT_TRUE(WaitUnder(unused, [&] { return ReceiveQueueBytes(server.BoundPort()) == 0; }))
        << "chunk " << c;
  }
  {
    std::lock_guard<std::mutex> lock(mu);
    open = true;
    cv.notify_all();
  }
  ASSERT_TRUE(WaitUnder(mu, [&] { return texts.size() == kChunks * kPerChunk; }));
  std::lock_guard<std::mutex> lock(mu);
  // Once the handler is released, all 20000 datagrams arrive and in send order.
  for (int i = 0; i < kChunks * kPerChunk; ++i) ASSERT_EQ(texts[i], "n" + std::to_string(i));
}

TEST(SyslogServer, LongDatagramParsedFromFirst1024Bytes) {
  Collector collector;
  TIdSyslogServer server;
  StartOnLoopback(server, &collector);
  const std::string head = "<13>Oct  5 12:00:00 h ";
  LoopbackSocket peer;
  ASSERT_TRUE(peer.SendTo(server.BoundPort(), head + std::string(1500 - head.size(), 'x')));
  const auto got = collector.WaitFor(1);
  ASSERT_EQ(got.size(), 1u);
  // Only the first 1024 bytes are parsed, so a 1500 byte datagram yields 1024 minus the header
  // bytes of text.
  EXPECT_EQ(got[0].text, std::string(1024 - head.size(), 'x'));
}

TEST(SyslogServer, BufferSizeBoundsTheBytesReceived) {
  Collector collector;
  TIdSyslogServer server;
  server.SetBufferSize(100);
  StartOnLoopback(server, &collector);
  const std::string head = "<13>Oct  5 12:00:00 h ";
  LoopbackSocket peer;
  ASSERT_TRUE(peer.SendTo(server.BoundPort(), head + std::string(500, 'x')));
  const auto got = collector.WaitFor(1);
  ASSERT_EQ(got.size(), 1u);
  // BufferSize 100 caps the bytes read from each datagram at 100, below the 1024 parse limit, so
  // the text is 100 minus the header bytes.
  EXPECT_EQ(got[0].text, std::string(100 - head.size(), 'x'));
}

TEST(SyslogServer, HandlerExceptionCostsOnlyItsDatagram) {
  std::atomic<int> calls{0};
  Collector collector;
  auto collect = collector.Handler();
  TIdSyslogServer server;
  server.SetOnSyslog([&](TIdSyslogServer& s, TIdSysLogMessage& m, const TIdSocketHandle& b) {
    if (calls++ == 0) throw std::runtime_error("handler failed");
    collect(s, m, b);
  });
  StartOnLoopback(server, nullptr);
  LoopbackSocket peer;
  ASSERT_TRUE(peer.SendTo(server.BoundPort(), "<13>Oct  5 12:00:00 h first"));
  ASSERT_TRUE(peer.SendTo(server.BoundPort(), "<13>Oct  5 12:00:00 h second"));
  const auto got = collector.WaitFor(1);
  ASSERT_EQ(got.size(), 1u);
  // The throwing handler loses only its own datagram. The next one still reaches the handler, and
  // the server stays active.
  EXPECT_EQ(got[0].text, "second");
  EXPECT_TRUE(server.Active());
}

TEST(SyslogServer, WithoutHandlerDatagramsAreDroppedAndRestartWorks) {
  TIdSyslogServer server;
  StartOnLoopback(server, nullptr);
  const int port = server.BoundPort();
  LoopbackSocket peer;
  ASSERT_TRUE(peer.SendTo(port, "<13>Oct  5 12:00:00 h unheard"));
  server.SetActive(false);
  EXPECT_FALSE(server.Active());
  // Without a handler, datagrams are read and dropped. Stopping resets BoundPort to 0, and the
  // handler can be set again once stopped.
  EXPECT_EQ(server.BoundPort(), 0);

  Collector collector;
  server.SetOnSyslog(collector.Handler());
  server.SetDefaultPort(port);
  // Binding the same port again shows that the stop released it.
  server.SetActive(true);
  ASSERT_TRUE(peer.SendTo(port, "<13>Oct  5 12:00:00 h heard"));
  const auto got = collector.WaitFor(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].text, "heard");
}

TEST(SyslogServer, DoSyslogRaisesTheEventOnlyWithAHandler) {
  TIdSyslogServer server;
  TIdSysLogMessage message;
  message.SetRawMessage("<13>Oct  5 12:00:00 h text");
  const TIdSocketHandle binding{"0.0.0.0", 514, "10.0.0.7", 40000};
  server.DoSyslog(message, binding);  // no handler: nothing happens
  TIdSyslogServer* sender = nullptr;
  std::string peer, text;
  server.SetOnSyslog([&](TIdSyslogServer& s, TIdSysLogMessage& m, const TIdSocketHandle& b) {
    sender = &s;
    peer = b.PeerIP;
    text = m.Msg().Text();
  });
  // DoSyslog calls the handler directly, with no socket involved, passing the server itself and
  // the given binding. With no handler set, the earlier call does nothing.
  server.DoSyslog(message, binding);
  EXPECT_EQ(sender, &server);
  EXPECT_EQ(peer, "10.0.0.7");
  EXPECT_EQ(text, "text");
}

TEST(SyslogServer, HandlerCannotChangeWhileListening) {
  TIdSyslogServer server;
  StartOnLoopback(server, nullptr);
  // SetOnSyslog throws std::logic_error while the server listens, even when the new handler is
  // nullptr.
  EXPECT_THROW(server.SetOnSyslog(nullptr), std::logic_error);
}

TEST(SyslogServer, SecondListenerOnSamePortFailsAtBind) {
  TIdSyslogServer first;
  StartOnLoopback(first, nullptr);
  TIdSyslogServer second;
  second.SetBindAddress("127.0.0.1");
  second.SetDefaultPort(first.BoundPort());
  try {
    second.SetActive(true);
    ADD_FAILURE() << "second bind succeeded";
  } catch (const EIdSocketError& e) {
    // A second bind to the same address and port fails with the address-in-use code and leaves the
    // server inactive.
    EXPECT_EQ(e.Code(), platform::kWsaEaddrinuse);
  }
  EXPECT_FALSE(second.Active());

  // Also against a listener on all addresses.
  TIdSyslogServer third;
  // This server keeps the default bind address of all IPv4 addresses, so the clash is checked
  // against a wildcard bind too.
  third.SetDefaultPort(first.BoundPort());
  EXPECT_THROW(third.SetActive(true), EIdSocketError);
  EXPECT_FALSE(third.Active());
}

TEST(SyslogServer, PortOutsideRangeFailsLikeAnUnbindablePort) {
  // Ports outside 0 to 65535 must raise EIdSocketError like a failed bind. That includes 65536 +
  // 514, which would become 514 if cut to 16 bits.
  for (int port : {-1, 65536, 70000, 65536 + 514}) {
    TIdSyslogServer server;
    server.SetBindAddress("127.0.0.1");
    server.SetDefaultPort(port);
    EXPECT_THROW(server.SetActive(true), EIdSocketError) << port;
    EXPECT_FALSE(server.Active()) << port;
    EXPECT_EQ(server.BoundPort(), 0) << port;
  }
}

TEST(SyslogServer, BadBindAddressFails) {
  TIdSyslogServer server;
  // A bind address that is not a numeric IPv4 address fails at start.
  server.SetBindAddress("not-an-address");
  server.SetDefaultPort(0);
  EXPECT_THROW(server.SetActive(true), EIdSocketError);
  EXPECT_FALSE(server.Active());
}

TEST(SyslogServer, StopWaitsForTheHandlerInProgress) {
  std::atomic<bool> entered{false}, release{false}, handler_done{false};
  TIdSyslogServer server;
  server.SetOnSyslog([&](TIdSyslogServer&, TIdSysLogMessage&, const TIdSocketHandle&) {
    entered = true;
    // The handler waits for release or kWatchdog, so a stop that never returns cannot hang the
    // test forever.
    const auto deadline = std::chrono::steady_clock::now() + testing::kWatchdog;
    while (!release && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    handler_done = true;
  });
  StartOnLoopback(server, nullptr);
  LoopbackSocket peer;
  ASSERT_TRUE(peer.SendTo(server.BoundPort(), "<13>Oct  5 12:00:00 h busy"));
  const auto deadline = std::chrono::steady_clock::now() + testing::kWatchdog;
  while (!entered && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(entered);

  std::atomic<bool> stop_returned{false};
  bool done_when_stop_returned = false;
  std::thread stopper([&] {
    server.SetActive(false);
    done_when_stop_returned = handler_done;
    stop_returned = true;
  });
  // 50 ms gives the stopper time to return early if it did not wait for the handler.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(stop_returned);  // still held by the handler
  release = true;
  stopper.join();
  EXPECT_TRUE(done_when_stop_returned);
  EXPECT_FALSE(server.Active());
}

TEST(SyslogServer, StopFromInsideTheHandler) {
  Collector collector;
  auto collect = collector.Handler();
  TIdSyslogServer server;
  server.SetOnSyslog([&](TIdSyslogServer& s, TIdSysLogMessage& m, const TIdSocketHandle& b) {
    // SetActive(false) from inside the handler returns without waiting for the handler itself.
    // While that stop is pending, SetActive(true) and SetOnSyslog both throw logic_error.
    s.SetActive(false);
    EXPECT_THROW(s.SetActive(true), std::logic_error);
    EXPECT_THROW(s.SetOnSyslog(nullptr), std::logic_error);
    collect(s, m, b);
  });
  StartOnLoopback(server, nullptr);
  const int port = server.BoundPort();
  LoopbackSocket peer;
  ASSERT_TRUE(peer.SendTo(port, "<13>Oct  5 12:00:00 h stop"));
  ASSERT_EQ(collector.WaitFor(1).size(), 1u);
  EXPECT_FALSE(server.Active());

  // Starting again from outside finishes the earlier stop first.
  server.SetDefaultPort(port);
  server.SetActive(true);
  ASSERT_TRUE(peer.SendTo(port, "<13>Oct  5 12:00:00 h again"));
  const auto got = collector.WaitFor(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].text, "again");
}

// A receive error the listener cannot go on after (here its descriptor is
// made to name a file) ends it, and it says why before it ends.
TEST(SyslogServer, ListenerThatFailsSaysWhyBeforeItEnds) {
  std::mutex mu;
  std::vector<std::string> reasons;
  TIdSyslogServer server;
  server.SetOnListenerFailed([&](const std::string& reason) {
    std::lock_guard l(mu);
    reasons.push_back(reason);
  });
  StartOnLoopback(server, nullptr);
  int socket_fd = -1;
  // Finds the server's socket by scanning descriptors 3 to 1023 for an IPv4 datagram socket bound
  // to BoundPort.
  for (int fd = 3; fd < 1024 && socket_fd < 0; ++fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    int type = 0;
    socklen_t type_len = sizeof type;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0 && a.sin_family == AF_INET &&
        ntohs(a.sin_port) == server.BoundPort() &&
        getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &type_len) == 0 && type == SOCK_DGRAM) {
      socket_fd = fd;
    }
  }
  ASSERT_GE(socket_fd, 0);
  const int file = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  // dup2 makes that descriptor number name /dev/null, so the listener's next receive fails with a
  // not-a-socket error.
  ASSERT_GE(::dup2(file, socket_fd), 0);
  ::close(file);
  // An idle listener sleeps until a datagram comes: this one brings the receive.
  const int sender = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(server.BoundPort()));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::sendto(sender, "wake", 4, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  ::close(sender);
  // Polls up to 20 seconds (4000 times 5 ms) for the listener to end.
  for (int i = 0; i < 4000 && server.Active(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_FALSE(server.Active());
  std::lock_guard l(mu);
  ASSERT_EQ(reasons.size(), 1u);
  EXPECT_EQ(reasons[0].rfind("Socket Error # 10038", 0), 0u) << reasons[0];  // not a socket
}

TEST(SyslogServer, ReceiveBufferAtLeastBufferSize) {
  TIdSyslogServer small;
  StartOnLoopback(small, nullptr);
  // The kernel receive buffer must hold at least BufferSize bytes.
  EXPECT_GE(small.ReceiveBufferBytes(), small.BufferSize());

  // Above the system's default cap the buffer is raised by force, which
  // needs either a high cap or the network administration right.
  constexpr int kLarge = 1 << 20;
  long cap = 0;
  // rmem_max is the highest value a plain SO_RCVBUF may reach. Below 1 MiB, a spare socket probes
  // SO_RCVBUFFORCE, and the large case is skipped when the process lacks that right.
  std::ifstream("/proc/sys/net/core/rmem_max") >> cap;
  if (cap < kLarge) {
    const int probe = ::socket(AF_INET, SOCK_DGRAM, 0);
    const bool forced = setsockopt(probe, SOL_SOCKET, SO_RCVBUFFORCE, &kLarge, sizeof kLarge) == 0;
    ::close(probe);
    if (!forced) GTEST_SKIP() << "system caps receive buffers at " << cap;
  }
  TIdSyslogServer large;
  large.SetBufferSize(kLarge);
  StartOnLoopback(large, nullptr);
  EXPECT_GE(large.ReceiveBufferBytes(), kLarge);
}

}  // namespace
}  // namespace ostrel::syslog
