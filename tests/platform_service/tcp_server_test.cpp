#include "platform/tcpserver/tcp_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <typeinfo>
#include <vector>

#include "platform/tcpserver/tcp_exceptions.h"
#include "tests/platform_service/test_support.h"
#include "tests/support/descriptors_taken.h"

namespace ostrel::platform {
namespace {

using test::Client;
using test::WaitUntil;

TIdTCPServer* Listening(TIdTCPServer& s) {
  s.BindAddress = "127.0.0.1";
  s.DefaultPort = 0;
  s.SetActive(true);
  return &s;
}

TEST(TcpServer, ReadsWhatArrivesAndEndsQuietlyWhenPeerCloses) {
  std::mutex mu;
  std::string got;
  std::atomic<bool> ended_connected{true};
  std::atomic<int> exceptions{0};
  TIdTCPServer s;
  s.OnExecute = [&](TcpConnection& c) {
    c.SetReadTimeout(20000);
    while (c.Connected()) {
      std::string b = c.ReadCurrentBuffer();
      std::lock_guard l(mu);
      got += b;
    }
    ended_connected = c.Connected();
  };
  s.OnException = [&](TcpConnection&, const std::exception&) { ++exceptions; };
  Listening(s);
  {
    Client c(s.BoundPort());
    ASSERT_TRUE(c.ok());
    ASSERT_TRUE(c.Send("<13>first"));
    ASSERT_TRUE(WaitUntil([&] {
      std::lock_guard l(mu);
      return got.size() == 9;
    }));
    ASSERT_TRUE(c.Send("<13>second"));
  }
  ASSERT_TRUE(WaitUntil([&] { return s.ConnectionCount() == 0; }));
  EXPECT_EQ(got, "<13>first<13>second");
  EXPECT_FALSE(ended_connected);
  EXPECT_EQ(exceptions, 0);
}

TEST(TcpServer, SilentPeerRaisesReadTimeoutOfThatExactClass) {
  std::mutex mu;
  std::string type;
  std::string peer;
  TIdTCPServer s;
  s.OnExecute = [&](TcpConnection& c) {
    c.SetReadTimeout(50);
    c.ReadCurrentBuffer();
  };
  s.OnException = [&](TcpConnection& c, const std::exception& e) {
    std::lock_guard l(mu);
    type = typeid(e).name();
    peer = c.PeerIP();
    c.Disconnect();
  };
  Listening(s);
  Client c(s.BoundPort());
  ASSERT_TRUE(c.ok());
  EXPECT_TRUE(c.ReadUntilClosed());  // the server ended the connection
  ASSERT_TRUE(WaitUntil([&] { return s.ConnectionCount() == 0; }));
  std::lock_guard l(mu);
  EXPECT_EQ(type, typeid(EIdReadTimeout).name());
  EXPECT_EQ(peer, "127.0.0.1");
}

TEST(TcpServer, ActivatingAnActiveServerChangesNothing) {
  TIdTCPServer s;
  Listening(s);
  const int port = s.BoundPort();
  s.DefaultPort = port + 1;  // would matter only for a second bind
  s.SetActive(true);
  EXPECT_TRUE(s.Active());
  EXPECT_EQ(s.BoundPort(), port);
  Client c(port);
  EXPECT_TRUE(c.ok());
}

TEST(TcpServer, BusyPortRaisesSocketErrorAndLeavesServerInactive) {
  TIdTCPServer first;
  Listening(first);
  TIdTCPServer second;
  second.BindAddress = "127.0.0.1";
  second.DefaultPort = first.BoundPort();
  try {
    second.SetActive(true);
    FAIL() << "bound a busy port";
  } catch (const EIdSocketError& e) {
    EXPECT_EQ(e.Code(), 10048);
  }
  EXPECT_FALSE(second.Active());
  EXPECT_EQ(second.BoundPort(), 0);
  // Once the port is free the same object binds it.
  const int port = first.BoundPort();
  first.SetActive(false);
  second.SetActive(true);
  EXPECT_EQ(second.BoundPort(), port);
}

TEST(TcpServer, DeactivationShutsWaitingConnectionsDownAndJoinsThem) {
  std::atomic<int> disconnects{0};
  TIdTCPServer s;
  s.OnExecute = [](TcpConnection& c) {
    c.SetReadTimeout(0);  // wait without limit: only the shutdown ends it
    while (c.Connected()) c.ReadCurrentBuffer();
  };
  s.OnDisconnect = [&](TcpConnection&) { ++disconnects; };
  Listening(s);
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 3; ++i) clients.push_back(std::make_unique<Client>(s.BoundPort()));
  ASSERT_TRUE(WaitUntil([&] { return s.ConnectionCount() == 3; }));
  s.TerminateWaitTime = 20000;
  EXPECT_NO_THROW(s.SetActive(false));
  EXPECT_EQ(s.ConnectionCount(), 0u);
  EXPECT_EQ(disconnects, 3);
  for (auto& c : clients) EXPECT_TRUE(c->ReadUntilClosed());
  // A deactivated server can listen again.
  Listening(s);
  Client again(s.BoundPort());
  EXPECT_TRUE(again.ok());
  EXPECT_TRUE(WaitUntil([&] { return s.ConnectionCount() == 1; }));
}

// What the kernel acknowledged before the stop is read by the handler, even
// when it had not read a byte yet; what the peer sends after the stop is
// refused, not acknowledged.
TEST(TcpServer, DeactivationLetsEachConnectionReadWhatHadArrived) {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::string got;
  std::atomic<bool> cut{false};
  std::atomic<bool> entered{false};
  TIdTCPServer s;
  s.OnExecute = [&](TcpConnection& c) {
    entered = true;
    {
      std::unique_lock l(mu);
      cv.wait(l, [&] { return release; });  // a handler busy with earlier work
    }
    c.SetReadTimeout(20000);
    while (c.Connected()) {
      std::string b = c.ReadCurrentBuffer();
      std::lock_guard l(mu);
      got += b;
    }
    cut = c.CutByStop();
  };
  Listening(s);
  Client c(s.BoundPort());
  ASSERT_TRUE(WaitUntil([&] { return entered.load(); }));
  std::string sent;
  for (int i = 0; i < 200; ++i) sent += "<13>line " + std::to_string(i) + "\n";
  ASSERT_TRUE(c.Send(sent));
  s.TerminateWaitTime = 20000;
  std::thread stopper([&] { s.SetActive(false); });
  EXPECT_TRUE(c.ReadUntilClosed());  // the stop's FIN: nothing more is taken now
  c.Send("<13>too late\n");          // refused with a reset
  {
    std::lock_guard l(mu);
    release = true;
  }
  cv.notify_all();
  stopper.join();
  EXPECT_EQ(s.ConnectionCount(), 0u);
  std::lock_guard l(mu);
  EXPECT_EQ(got, sent);
  EXPECT_TRUE(cut);  // its bytes were taken while stopping
}

TEST(TcpServer, StuckConnectionGivesTerminateTimeoutAndIsStillJoined) {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::atomic<bool> handler_entered{false}, handler_done{false};
  TIdTCPServer s;
  s.OnExecute = [&](TcpConnection& c) {
    handler_entered = true;
    std::unique_lock l(mu);
    cv.wait(l, [&] { return release; });  // ignores the shutdown
    handler_done = true;
    c.Disconnect();
  };
  Listening(s);
  Client c(s.BoundPort());
  ASSERT_TRUE(WaitUntil([&] { return handler_entered.load(); }));
  s.TerminateWaitTime = 50;
  EXPECT_THROW(s.SetActive(false), EIdTerminateThreadTimeout);
  EXPECT_FALSE(s.Active());
  EXPECT_EQ(s.ConnectionCount(), 1u);
  {
    std::lock_guard l(mu);
    release = true;
  }
  cv.notify_all();
  s.WaitForConnectionThreads();
  EXPECT_TRUE(handler_done);
  EXPECT_EQ(s.ConnectionCount(), 0u);
}

// A handler that keeps what each connection sent and marks progress at each
// complete line, as the intake does.
struct LineHandler {
  std::mutex mu;
  std::string got;
  void Install(TIdTCPServer& s) {
    s.OnExecute = [this](TcpConnection& c) {
      c.SetReadTimeout(0);
      while (c.Connected()) {
        const std::string b = c.ReadCurrentBuffer();
        if (b.find('\n') != std::string::npos) c.MarkProgress();
        std::lock_guard l(mu);
        got += b;
      }
    };
  }
  bool Has(const std::string& text) {
    std::lock_guard l(mu);
    return got.find(text) != std::string::npos;
  }
};

// Connected but neither read nor closed by the server within `ms`.
bool StillWaiting(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, ms) == 0;
}

// Every slot taken: the connection idle the longest is evicted for a newcomer
// (what it had sent is still read), while a busy one keeps its slot.
TEST(TcpServer, WhenFullTheOldestIdleConnectionMakesRoom) {
  LineHandler h;
  TIdTCPServer s;
  s.MaxConnections = 2;
  s.IdleAfter = 1000;
  h.Install(s);
  Listening(s);
  Client idle(s.BoundPort());
  ASSERT_TRUE(WaitUntil([&] { return s.ConnectionCount() == 1; }));
  ASSERT_TRUE(idle.Send("<13>unfinished"));
  Client busy(s.BoundPort());
  ASSERT_TRUE(WaitUntil([&] { return s.ConnectionCount() == 2; }));
  std::atomic<bool> stop{false};
  std::thread ticker([&] {
    for (int i = 0; !stop; ++i) {
      busy.Send("<13>busy " + std::to_string(i) + "\n");
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  ASSERT_TRUE(WaitUntil([&] { return h.Has("<13>unfinished"); }));
  Client newcomer(s.BoundPort());
  ASSERT_TRUE(newcomer.Send("<13>newcomer\n"));
  EXPECT_TRUE(idle.ReadUntilClosed());
  EXPECT_TRUE(WaitUntil([&] { return h.Has("<13>newcomer\n"); }));
  EXPECT_EQ(s.EvictedCount(), 1u);
  EXPECT_EQ(s.RefusedCount(), 0u);
  // The busy connection is still served.
  ASSERT_TRUE(busy.Send("<13>still busy\n"));
  EXPECT_TRUE(WaitUntil([&] { return h.Has("<13>still busy\n"); }));
  stop = true;
  ticker.join();
}

// Every slot taken and nobody idle: the newcomer is neither accepted and
// closed nor lost; it waits in the backlog and is served once a slot frees.
TEST(TcpServer, WhenNoConnectionIsIdleNewcomersWaitInTheBacklog) {
  LineHandler h;
  TIdTCPServer s;
  s.MaxConnections = 1;
  s.IdleAfter = 60000;
  h.Install(s);
  Listening(s);
  auto held = std::make_unique<Client>(s.BoundPort());
  ASSERT_TRUE(WaitUntil([&] { return s.ConnectionCount() == 1; }));
  Client waiting(s.BoundPort());
  ASSERT_TRUE(waiting.ok());
  ASSERT_TRUE(waiting.Send("<13>waited\n"));
  EXPECT_TRUE(StillWaiting(waiting.fd(), 500));
  EXPECT_FALSE(h.Has("<13>waited"));
  EXPECT_EQ(s.ConnectionCount(), 1u);
  held.reset();
  EXPECT_TRUE(WaitUntil([&] { return h.Has("<13>waited\n"); }));
  EXPECT_EQ(s.EvictedCount(), 0u);
  EXPECT_EQ(s.RefusedCount(), 0u);
}

// A flood of newcomers gives one pressure report per interval with the
// counts, not one per connection.
TEST(TcpServer, PressureIsReportedOncePerIntervalWithItsCounts) {
  LineHandler h;
  std::mutex mu;
  std::vector<TcpPressure> reports;
  TIdTCPServer s;
  s.MaxConnections = 1;
  s.IdleAfter = 0;  // every connection without a line is idle at once
  s.PressureInterval = 1500;
  s.OnPressure = [&](const TcpPressure& p) {
    std::lock_guard l(mu);
    reports.push_back(p);
  };
  h.Install(s);
  Listening(s);
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 6; ++i) {
    clients.push_back(std::make_unique<Client>(s.BoundPort()));
    ASSERT_TRUE(clients.back()->Send("<13>client " + std::to_string(i) + "\n"));
    ASSERT_TRUE(WaitUntil([&] { return h.Has("<13>client " + std::to_string(i) + "\n"); }));
  }
  // Each newcomer evicted the one before; every line was read.
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(clients[i]->ReadUntilClosed()) << i;
  EXPECT_EQ(s.EvictedCount(), 5u);
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard l(mu);
    std::uint64_t evicted = 0;
    for (const TcpPressure& p : reports) evicted += p.evicted;
    return evicted == 5;
  }));
  std::lock_guard l(mu);
  EXPECT_LT(reports.size(), 5u);
  for (const TcpPressure& p : reports) {
    EXPECT_EQ(p.max_connections, 1u);
    EXPECT_EQ(p.interval_ms, 1500);
    EXPECT_EQ(p.refused, 0u);
  }
}

TEST(TcpServer, ExceptionFromHandlerReachesOnExceptionAndThreadEnds) {
  std::mutex mu;
  std::string what;
  std::atomic<int> disconnects{0};
  TIdTCPServer s;
  s.OnExecute = [](TcpConnection&) { throw std::runtime_error("handler broke"); };
  s.OnException = [&](TcpConnection&, const std::exception& e) {
    std::lock_guard l(mu);
    what = e.what();
  };
  s.OnDisconnect = [&](TcpConnection&) { ++disconnects; };
  Listening(s);
  Client c(s.BoundPort());
  EXPECT_TRUE(c.ReadUntilClosed());
  ASSERT_TRUE(WaitUntil([&] { return disconnects == 1; }));
  std::lock_guard l(mu);
  EXPECT_EQ(what, "handler broke");
}

// The stop's bound reached with bytes still queued: they are given up, and the
// message they would have finished is torn. Reached with nothing queued, the
// stream was read to its end and nothing was cut.
TEST(TcpConnectionStop, BytesLeftAtTheBoundMeanTheStreamWasCut) {
  struct Case {
    std::size_t sent;
    bool cut;
  } cases[] = {{TcpConnection::kMaxRead + 5000, true}, {100, false}};
  for (const Case& c : cases) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    TcpConnection connection(sv[1], "192.0.2.5", 50000);
    const std::string bytes(c.sent, 'x');
    ASSERT_EQ(::send(sv[0], bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    connection.SetReadTimeout(20000);
    const std::string first = connection.ReadCurrentBuffer();
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.size() < c.sent, c.cut);
    connection.StopReading(0);
    EXPECT_EQ(connection.ReadCurrentBuffer(), "");
    EXPECT_FALSE(connection.Connected());
    EXPECT_EQ(connection.CutByStop(), c.cut) << c.sent;
    ::close(sv[0]);
  }
}

// The process out of descriptors when a newcomer waits: the failed accept is
// reported with its number and not retried in a loop; the idle connection is
// evicted to give its descriptor back, and the newcomer is then served.
TEST(TcpServer, AnAcceptOutOfDescriptorsMakesRoomAndIsReported) {
  LineHandler h;
  std::mutex mu;
  std::vector<int> errors;
  std::uint64_t no_descriptors = 0;
  TIdTCPServer s;
  s.IdleAfter = 0;  // a connection without a line is idle at once
  s.PressureInterval = 100;
  s.OnAcceptError = [&](int error) {
    std::lock_guard l(mu);
    errors.push_back(error);
  };
  s.OnPressure = [&](const TcpPressure& p) {
    std::lock_guard l(mu);
    no_descriptors += p.no_descriptors;
  };
  h.Install(s);
  Listening(s);
  Client idle(s.BoundPort());
  ASSERT_TRUE(WaitUntil([&] { return s.ConnectionCount() == 1; }));
  // Made now: connecting and sending take no descriptor.
  const int late = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(late, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(s.BoundPort()));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Nothing is reported while starved: the sanitizers' own checks need a
  // descriptor.
  bool starved = false, sent = false, served = false;
  {
    test::DescriptorsTaken taken;
    starved = taken.ok();
    sent = starved && ::connect(late, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
           ::send(late, "<13>late\n", 9, MSG_NOSIGNAL) == 9;
    served = sent && WaitUntil([&] { return h.Has("<13>late\n"); });
  }
  ::close(late);
  ASSERT_TRUE(starved);
  ASSERT_TRUE(sent);
  EXPECT_TRUE(served);
  EXPECT_TRUE(idle.ReadUntilClosed());
  EXPECT_EQ(s.EvictedCount(), 1u);
  // The interval's report counts what failed.
  EXPECT_TRUE(WaitUntil([&] {
    std::lock_guard l(mu);
    return no_descriptors >= 1;
  }));
  std::lock_guard l(mu);
  ASSERT_FALSE(errors.empty());
  for (int e : errors) EXPECT_EQ(e, 10024);
}

}  // namespace
}  // namespace ostrel::platform
