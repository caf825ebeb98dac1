#include "service/intake.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "platform/tcpserver/tcp_connection.h"
#include "tests/service/service_env.h"

namespace ostrel::service {
namespace {

using test::CollectorFolder;
using test::WaitUntil;

struct Recorder {
  std::mutex mu;
  std::vector<std::string> calls;
  void Add(std::string s) {
    std::lock_guard l(mu);
    calls.push_back(std::move(s));
  }
  std::vector<std::string> Get() {
    std::lock_guard l(mu);
    return calls;
  }
  IntakeHooks Hooks() {
    return IntakeHooks{
        [this](const std::string& source, const std::string& time, const std::string& text) {
          Add("alarm " + source + "|" + std::to_string(time.size()) + "|" + text);
        },
        [this] { Add("before"); },
        [this](const IntakeRow& r) { Add("row " + r.Source + "|" + r.Text); }};
  }
};

class UdpIntakeTest : public ::testing::Test {
 protected:
  void Receive(const std::string& datagram, const std::string& peer = "10.0.0.7") {
    syslog::TIdSysLogMessage m;
    m.LoadFromDatagram(datagram, peer);
    syslog::TIdSocketHandle binding{"0.0.0.0", 514, peer, 40000};
    intake_.HandleDatagram(m, binding);
  }
  CollectorFolder folder_;
  Recorder rec_;
  TSyslogIntake intake_{rec_.Hooks()};
};

TEST_F(UdpIntakeTest, SourceFollowsTheIpTypeSetting) {
  struct Case {
    int ip_type;
    std::string datagram, source;
  } cases[] = {
      {1, "<13>Dec 12 10:00:00 host1 app: hi", "host1"},
      {2, "<13>Dec 12 10:00:00 host1 app: hi", "10.0.0.7"},
      {0, "<13>Dec 12 10:00:00 host1 app: hi", "10.0.0.7"},
      {1, "<13>no header here", "10.0.0.7"},
  };
  for (const auto& c : cases) {
    CollectorFolder::Configure([&](foundation::Settings& s) { s.SysLogMessageIPType = c.ip_type; });
    Receive(c.datagram);
  }
  auto lines = folder_.BackupBodies();
  ASSERT_EQ(lines.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i)
    EXPECT_EQ(lines[i].rfind("[" + cases[i].source + "] [User Level] [Notice] ", 0), 0u)
        << lines[i];
}

TEST_F(UdpIntakeTest, ContentKeepsItsBlankAndLosesTheLineEnd) {
  Receive("<11>Dec 12 10:00:00 host1 proc: word\r\n\0", "10.0.0.7");
  Receive(std::string("<11>Dec 12 10:00:00 host1 proc: two\n\0", 36));
  EXPECT_EQ(folder_.BackupBodies(),
            (std::vector<std::string>{"[host1] [User Level] [Error]  word",
                                      "[host1] [User Level] [Error]  two"}));
  EXPECT_TRUE(rec_.Get().size() == 4u);  // before + row each; no channel enabled
}

TEST_F(UdpIntakeTest, AlarmHookRunsOnlyWithAChannelEnabledAndHooksRunInOrder) {
  Receive("<13>Dec 12 10:00:00 host1 app: one");
  EXPECT_EQ(rec_.Get(), (std::vector<std::string>{"before", "row host1| one"}));
  for (auto enable :
       {&foundation::Settings::SmtpEnable, &foundation::Settings::SmsEnable,
        &foundation::Settings::HttpSmsEnable, &foundation::Settings::SysLogAlarmEnable,
        &foundation::Settings::SnmpEnable, &foundation::Settings::SnppEnable}) {
    rec_.calls.clear();
    CollectorFolder::Configure([&](foundation::Settings& s) {
      s.SmtpEnable = s.SmsEnable = s.HttpSmsEnable = s.SysLogAlarmEnable = s.SnmpEnable =
          s.SnppEnable = false;
      s.*enable = true;
    });
    Receive("<13>Dec 12 10:00:00 host1 app: two");
    EXPECT_EQ(rec_.Get(),
              (std::vector<std::string>{"before", "alarm host1|19|host1 User Level Notice  two",
                                        "row host1| two"}));
  }
}

// Handing alarms over by batch: one call per batch, after its backup lines,
// with the batch's alarms in order and the settings they were made with; no
// call while no channel is enabled.
TEST_F(UdpIntakeTest, AlarmBatchesGoOverOncePerBatchAfterTheirLines) {
  struct Call {
    std::size_t lines_before;
    bool settings;
    std::vector<std::string> alarms;
  };
  std::vector<Call> calls;
  auto only_forwarding = [](bool on) {
    CollectorFolder::Configure([on](foundation::Settings& s) {
      s.SmtpEnable = s.SmsEnable = s.HttpSmsEnable = s.SnmpEnable = s.SnppEnable = false;
      s.SysLogAlarmEnable = on;
    });
  };
  only_forwarding(false);
  TSyslogIntake intake(
      {}, [&](const foundation::SettingsSnapshot& settings, std::vector<PendingAlarm>& alarms) {
        Call c{folder_.BackupLines().size(), settings != nullptr, {}};
        for (const PendingAlarm& a : alarms) c.alarms.push_back(a.source + "|" + a.text);
        alarms.clear();
        calls.push_back(std::move(c));
      });
  auto receive = [&](TIntakeBatch& batch, const std::string& datagram) {
    syslog::TIdSysLogMessage m;
    m.LoadFromDatagram(datagram, "10.0.0.7");
    intake.HandleDatagram(m, syslog::TIdSocketHandle{"0.0.0.0", 514, "10.0.0.7", 40000}, batch);
  };
  {
    TIntakeBatch batch;
    receive(batch, "<13>Dec 12 10:00:00 host1 app: quiet");
    batch.Flush();
  }
  EXPECT_TRUE(calls.empty());
  only_forwarding(true);
  TIntakeBatch batch;
  for (const char* text : {"one", "two", "three"})
    receive(batch, std::string("<13>Dec 12 10:00:00 host1 app: ") + text);
  EXPECT_TRUE(calls.empty());
  batch.Flush();
  batch.Flush();  // nothing left: no second call
  only_forwarding(false);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].lines_before, 4u);
  EXPECT_TRUE(calls[0].settings);
  EXPECT_EQ(calls[0].alarms, (std::vector<std::string>{"host1|host1 User Level Notice  one",
                                                       "host1|host1 User Level Notice  two",
                                                       "host1|host1 User Level Notice  three"}));
}

TEST_F(UdpIntakeTest, HandlerFailureIsLoggedAndTheNextDatagramIsHandled) {
  bool fail = true;
  TSyslogIntake failing(IntakeHooks{{},
                                    [&] {
                                      if (fail) throw std::runtime_error("list is gone");
                                    },
                                    {}});
  syslog::TIdSysLogMessage m;
  m.LoadFromDatagram("<13>Dec 12 10:00:00 host1 app: x", "10.0.0.7");
  failing.HandleDatagram(m, {"0.0.0.0", 514, "10.0.0.7", 1});
  fail = false;
  failing.HandleDatagram(m, {"0.0.0.0", 514, "10.0.0.7", 1});
  EXPECT_EQ(folder_.SystemLog(), std::vector<std::string>{"[ERROR] ERR90001 : list is gone"});
  EXPECT_EQ(folder_.BackupLines().size(), 1u);
}

TEST_F(UdpIntakeTest, TimeTextIsTheStampsNineteenCharacters) {
  struct Case {
    syslog::LocalDateTime now;
    std::string datagram, time;
  } cases[] = {
      {{2026, 12, 12, 12, 0, 0, 5}, "<13>Jan  5 03:04:05 host1 app: hi", "2026-01-05 03:04:05"},
      {{2026, 12, 12, 9, 8, 7, 999}, "<13>no header here", "2026-12-12 09:08:07"},
      {{7, 2, 3, 4, 5, 6, 0}, "<13>no header here", "0007-02-03 04:05:06"},
      {{12345, 11, 10, 9, 8, 7, 0}, "<13>no header here", "12345-11-10 09:08:0"},
  };
  for (const auto& c : cases) {
    syslog::TIdSysLogMessage m([&] { return c.now; });
    m.LoadFromDatagram(c.datagram, "10.0.0.7");
    intake_.HandleDatagram(m, {"0.0.0.0", 514, "10.0.0.7", 1});
  }
  auto lines = folder_.BackupLines();
  ASSERT_EQ(lines.size(), std::size(cases));
  for (std::size_t i = 0; i < lines.size(); ++i)
    EXPECT_EQ(lines[i].substr(0, 20), cases[i].time + " ") << lines[i];
}

TEST(BackupDisabled, NothingIsWrittenWithoutBackupOrChannel) {
  CollectorFolder folder;
  CollectorFolder::Configure([](foundation::Settings& s) { s.BackupEnable = false; });
  TSyslogIntake intake(IntakeHooks{});
  syslog::TIdSysLogMessage m;
  m.LoadFromDatagram("<13>Dec 12 10:00:00 host1 app: x", "10.0.0.7");
  intake.HandleDatagram(m, {"0.0.0.0", 514, "10.0.0.7", 1});
  EXPECT_TRUE(folder.Lines("").empty());
}

// The TCP handler on a socket pair: the test owns the sending end and can
// see when the handler has taken every byte, so reads are cut where the
// test says.
class TcpIntakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    peer_ = sv[0];
    server_fd_ = sv[1];
    connection_ = std::make_unique<platform::TcpConnection>(server_fd_, "192.0.2.5", 50000);
  }
  void TearDown() override {
    if (peer_ >= 0) ::close(peer_);
    if (handler_.joinable()) handler_.join();
  }
  void StartHandler(TSyslogIntake& intake) {
    handler_ = std::thread([&] { intake.HandleConnection(*connection_); });
  }
  // Sends and waits until the handler has read it all.
  void SendRead(const std::string& bytes) {
    ASSERT_EQ(::send(peer_, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    ASSERT_TRUE(WaitUntil([&] {
      int left = 0;
      ::ioctl(server_fd_, FIONREAD, &left);
      return left == 0;
    }));
  }
  void CloseAndJoin() {
    ::close(peer_);
    peer_ = -1;
    handler_.join();
  }

  CollectorFolder folder_;
  Recorder rec_;
  TSyslogIntake intake_{rec_.Hooks()};
  int peer_ = -1;
  int server_fd_ = -1;
  std::unique_ptr<platform::TcpConnection> connection_;
  std::thread handler_;
};

TEST_F(TcpIntakeTest, SeveralMessagesInOneReadGiveOneLineEachInOrder) {
  StartHandler(intake_);
  SendRead("<13>Dec 12 10:00:00 host1 app: first\n<11>Dec 12 10:00:01 host2 db[7]: second\n");
  CloseAndJoin();
  EXPECT_EQ(folder_.BackupBodies(),
            (std::vector<std::string>{"[192.0.2.5] [User Level] [Notice] app: first",
                                      "[192.0.2.5] [User Level] [Error] db[7]: second"}));
  EXPECT_TRUE(folder_.SystemLog().empty());  // a close by the peer is quiet
}

TEST_F(TcpIntakeTest, MessageCutByTheEndOfAReadIsCompletedByTheNext) {
  StartHandler(intake_);
  SendRead("<13>Dec 12 10:00:00 host1 app: first half");
  SendRead(" and the rest\n<14>Dec 12 10:00:01 host1 app: next\n<13>Dec 12 10:00:02 host1 a");
  SendRead("pp: last\n");
  CloseAndJoin();
  EXPECT_EQ(
      folder_.BackupBodies(),
      (std::vector<std::string>{"[192.0.2.5] [User Level] [Notice] app: first half and the rest",
                                "[192.0.2.5] [User Level] [Informational] app: next",
                                "[192.0.2.5] [User Level] [Notice] app: last"}));
}

TEST_F(TcpIntakeTest, MessagesWithoutLineEndsAreCutAtEachHeader) {
  StartHandler(intake_);
  SendRead("<13>Dec 12 10:00:00 host1 app: one<13>Dec 12 10:00:00 host1 app: two\r\n");
  SendRead("<13>Dec 12 10:00:00 host1 app: three");
  CloseAndJoin();  // the last one is flushed by the close
  EXPECT_EQ(folder_.BackupBodies(),
            (std::vector<std::string>{"[192.0.2.5] [User Level] [Notice] app: one",
                                      "[192.0.2.5] [User Level] [Notice] app: two",
                                      "[192.0.2.5] [User Level] [Notice] app: three"}));
}

TEST_F(TcpIntakeTest, SilenceEndsTheConnectionWithOneLineAfterFlushing) {
  CollectorFolder::Configure([](foundation::Settings& s) { s.SysLogTCPTimeout = 50; });
  StartHandler(intake_);
  SendRead("<13>Dec 12 10:00:00 host1 app: unfinished");
  handler_.join();
  EXPECT_FALSE(connection_->Connected());
  EXPECT_EQ(folder_.BackupBodies(),
            std::vector<std::string>{"[192.0.2.5] [User Level] [Notice] app: unfinished"});
  EXPECT_EQ(folder_.SystemLog(),
            std::vector<std::string>{
                "[ERROR] ERR90006 : TCP SysLog connection is closed, while receiving SysLog."});
}

// The time-out runs from the last complete message, not from the last byte:
// a sender that keeps dripping bytes (or blank lines) is closed after it while
// still dripping, and its bytes are handled as they stand; a slow sender that
// ends a message within each time-out keeps its connection.
TEST(TcpIntakeTimeOut, RunsFromTheLastCompleteMessageNotTheLastByte) {
  struct Case {
    std::string name;
    std::string drip;  // sent every 150 ms
    bool closed;
    std::size_t lines;  // written; 0 with `closed` false: one per drip
  } cases[] = {
      {"bytes without a line end", "x", true, 1},  // handled as it stands
      {"blank lines", "\n", true, 0},
      {"a message every drip", "<13>Dec 12 10:00:00 host1 app: tick\n", false, 0},
  };
  for (const Case& c : cases) {
    CollectorFolder folder;
    CollectorFolder::Configure([](foundation::Settings& s) { s.SysLogTCPTimeout = 1000; });
    Recorder rec;
    TSyslogIntake intake(rec.Hooks());
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    platform::TcpConnection connection(sv[1], "192.0.2.5", 50000);
    std::atomic<bool> ended{false};
    std::thread handler([&] {
      intake.HandleConnection(connection);
      ended = true;
    });
    // Dripping for four time-outs: long enough to be closed, unless the
    // drips complete messages.
    std::size_t sent = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    while (!ended && std::chrono::steady_clock::now() < until) {
      if (::send(sv[0], c.drip.data(), c.drip.size(), MSG_NOSIGNAL) > 0) ++sent;
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    EXPECT_EQ(ended.load(), c.closed) << c.name;
    ::close(sv[0]);
    handler.join();
    if (c.closed) {
      EXPECT_EQ(folder.BackupLines().size(), c.lines) << c.name;
      EXPECT_EQ(folder.SystemLog(),
                std::vector<std::string>{
                    "[ERROR] ERR90006 : TCP SysLog connection is closed, while receiving SysLog."})
          << c.name;
    } else {
      EXPECT_GT(sent, 10u) << c.name;  // well past the time-out
      const std::vector<std::string> bodies = folder.BackupBodies();
      EXPECT_EQ(bodies.size(), sent) << c.name;
      EXPECT_EQ(bodies.back(), "[192.0.2.5] [User Level] [Notice] app: tick") << c.name;
      EXPECT_TRUE(folder.SystemLog().empty()) << c.name;
    }
  }
}

// Complete messages already waiting are read even when the handler comes to
// them after the time-out has run out (a late connection thread, a stop's
// drain): the time-out ends a connection for want of messages, not those.
TEST(TcpIntakeTimeOut, MessagesWaitingWhenItRunsOutAreStillRead) {
  const std::string err =
      "[ERROR] ERR90006 : TCP SysLog connection is closed, while receiving SysLog.";
  struct Case {
    bool stop;
    std::vector<std::string> log;
  } cases[] = {{false, {err}}, {true, {}}};
  for (const Case& c : cases) {
    CollectorFolder folder;
    CollectorFolder::Configure([](foundation::Settings& s) { s.SysLogTCPTimeout = 200; });
    Recorder rec;
    TSyslogIntake intake(rec.Hooks());
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    platform::TcpConnection connection(sv[1], "192.0.2.5", 50000);
    std::string lines;
    for (int i = 0; i < 50; ++i)
      lines += "<13>Dec 12 10:00:00 host1 app: m" + std::to_string(i) + "\n";
    ASSERT_EQ(::send(sv[0], lines.data(), lines.size(), 0), static_cast<ssize_t>(lines.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));  // past the time-out
    if (c.stop) connection.StopReading(20000);
    intake.HandleConnection(connection);  // ends without the peer closing
    EXPECT_EQ(folder.BackupLines().size(), 50u) << c.stop;
    EXPECT_EQ(folder.SystemLog(), c.log) << c.stop;
    ::close(sv[0]);
  }
}

// Many connections timing out together give a few ERR90006 lines and the
// count of the rest, not one line each.
TEST(TcpIntakeTimeOut, ManyTimeOutsAreFoldedIntoACount) {
  CollectorFolder folder;
  CollectorFolder::Configure([](foundation::Settings& s) { s.SysLogTCPTimeout = 200; });
  constexpr int kConnections = 12;
  {
    Recorder rec;
    TSyslogIntake intake(rec.Hooks());
    std::vector<int> peers;
    std::vector<std::unique_ptr<platform::TcpConnection>> connections;
    for (int i = 0; i < kConnections; ++i) {
      int sv[2];
      ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
      peers.push_back(sv[0]);
      connections.push_back(std::make_unique<platform::TcpConnection>(sv[1], "192.0.2.5", 50000));
    }
    std::vector<std::thread> handlers;
    for (auto& c : connections)
      handlers.emplace_back([&intake, &c] { intake.HandleConnection(*c); });
    for (auto& t : handlers) t.join();
    for (int fd : peers) ::close(fd);
  }  // the intake's end writes what is still folded
  const std::string line = "ERR90006 : TCP SysLog connection is closed, while receiving SysLog";
  std::size_t written = 0;
  std::uint64_t folded = 0;
  for (const std::string& l : folder.SystemLog()) {
    if (l == "[ERROR] " + line + ".") {
      ++written;
    } else {
      const std::string prefix = "[ERROR] " + line + " and ";
      ASSERT_EQ(l.rfind(prefix, 0), 0u) << l;
      folded += std::stoull(l.substr(prefix.size()));
      EXPECT_NE(l.find(" more like it in the last second."), std::string::npos) << l;
    }
  }
  EXPECT_GT(written, 0u);
  EXPECT_GT(folded, 0u);
  EXPECT_EQ(written + folded, static_cast<std::uint64_t>(kConnections));
}

// A stop on a socket pair: what had arrived is still handled, and an unfinished
// last message counts whether or not the handler had read it before the stop,
// since the peer cannot send another byte after the stop's shutdown.
TEST_F(TcpIntakeTest, StopHandlesWhatArrivedWhenEverItWasRead) {
  for (const bool read_before_stop : {true, false}) {
    CollectorFolder folder;
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    platform::TcpConnection connection(sv[1], "192.0.2.5", 50000);
    const std::string bytes =
        "<13>Dec 12 10:00:00 host1 app: whole\n<13>Dec 12 10:00:01 host1 app: ha";
    ASSERT_EQ(::send(sv[0], bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    std::thread handler;
    if (read_before_stop) {
      handler = std::thread([&] { intake_.HandleConnection(connection); });
      ASSERT_TRUE(WaitUntil([&] {
        int left = 0;
        ::ioctl(sv[1], FIONREAD, &left);
        return left == 0 && folder.BackupLines().size() == 1;
      }));
      connection.StopReading(2000);
    } else {
      connection.StopReading(2000);
      handler = std::thread([&] { intake_.HandleConnection(connection); });
    }
    handler.join();
    ::close(sv[0]);
    EXPECT_EQ(folder.BackupBodies(),
              (std::vector<std::string>{"[192.0.2.5] [User Level] [Notice] app: whole",
                                        "[192.0.2.5] [User Level] [Notice] app: ha"}))
        << read_before_stop;
    EXPECT_TRUE(folder.SystemLog().empty());
  }
}

// One TCP connection on 127.0.0.1: the test holds the client end, the handler
// the accepted one.
class LoopbackPair {
 public:
  LoopbackPair() {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::listen(listener, 1) == 0 &&
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
      client_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (::connect(client_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
        server_ = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    }
    ::close(listener);
  }
  ~LoopbackPair() { CloseClient(); }
  LoopbackPair(const LoopbackPair&) = delete;
  LoopbackPair& operator=(const LoopbackPair&) = delete;

  bool ok() const { return server_ >= 0; }
  int client() const { return client_; }
  // The accepted end, to be owned by a TcpConnection.
  int server() const { return server_; }
  bool Send(const std::string& bytes) {
    return ::send(client_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }
  int Queued() const {
    int n = 0;
    ::ioctl(server_, FIONREAD, &n);
    return n;
  }
  void CloseClient() {
    if (client_ >= 0) ::close(client_);
    client_ = -1;
  }

 private:
  int client_ = -1;
  int server_ = -1;
};

// A stop over real TCP. The last message has no line end and the sender saw it
// acknowledged. It is written when the sender really ended there: it closed,
// or stayed silent until the drain's bound. It is dropped as torn when the
// stop cut a sender that was still sending (its next bytes were refused with a
// reset). Whether the handler took the bytes before or during the stop makes
// no difference.
TEST(TcpIntakeStop, LastMessageIsWrittenUnlessTheStopCutTheSender) {
  enum class Then { kClose, kSilence, kSendMore };
  const std::string whole = "[127.0.0.1] [User Level] [Notice] app: whole";
  const std::string last = "[127.0.0.1] [User Level] [Notice] app: last one";
  struct Case {
    bool read_before_stop;
    Then then;
    std::vector<std::string> expected;
  } cases[] = {
      {true, Then::kClose, {whole, last}},   {false, Then::kClose, {whole, last}},
      {true, Then::kSilence, {whole, last}}, {false, Then::kSilence, {whole, last}},
      {true, Then::kSendMore, {whole}},      {false, Then::kSendMore, {whole}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "read before stop " << c.read_before_stop << ", then "
                                      << static_cast<int>(c.then));
    CollectorFolder folder;
    TSyslogIntake intake{IntakeHooks{}};
    LoopbackPair pair;
    ASSERT_TRUE(pair.ok());
    platform::TcpConnection connection(pair.server(), "127.0.0.1", 50000);
    const std::string bytes =
        "<13>Dec 12 10:00:00 host1 app: whole\n<13>Dec 12 10:00:01 host1 app: last one";
    ASSERT_TRUE(pair.Send(bytes));
    std::thread handler;
    if (c.read_before_stop) {
      handler = std::thread([&] { intake.HandleConnection(connection); });
      ASSERT_TRUE(
          WaitUntil([&] { return pair.Queued() == 0 && folder.BackupLines().size() == 1; }));
    } else {
      ASSERT_TRUE(WaitUntil([&] { return pair.Queued() == static_cast<int>(bytes.size()); }));
    }
    // Silence is known only once the bound has passed; a close or a reset
    // is known at once and must not wait for the long bound.
    connection.StopReading(c.then == Then::kSilence ? 300 : 20000);
    if (!handler.joinable()) handler = std::thread([&] { intake.HandleConnection(connection); });
    if (c.then == Then::kClose) pair.CloseClient();
    if (c.then == Then::kSendMore) {
      char fin;
      ASSERT_EQ(::recv(pair.client(), &fin, 1, 0), 0);  // the stop's FIN came first
      // Once the handler has taken every byte: its verdict has to wait.
      ASSERT_TRUE(WaitUntil([&] { return !connection.Connected(); }));
      pair.Send(" and more\n");
    }
    handler.join();
    EXPECT_EQ(folder.BackupBodies(), c.expected);
    EXPECT_TRUE(folder.SystemLog().empty());
  }
}

TEST_F(TcpIntakeTest, AlarmTextCarriesThePeerAndTheWholeMessagePart) {
  CollectorFolder::Configure([](foundation::Settings& s) { s.SnppEnable = true; });
  StartHandler(intake_);
  SendRead("<13>Dec 12 10:00:00 host1 app: hello\n");
  CloseAndJoin();
  CollectorFolder::Configure([](foundation::Settings& s) { s.SnppEnable = false; });
  EXPECT_EQ(rec_.Get(), (std::vector<std::string>{
                            "before", "alarm 192.0.2.5|19|192.0.2.5 User Level Notice app: hello",
                            "row 192.0.2.5|app: hello"}));
}

TEST_F(TcpIntakeTest, EndlessLineIsHandledOnceItIsTooLongToWaitFor) {
  StartHandler(intake_);
  const std::string chunk(8192, 'x');
  for (int i = 0; i < 9; ++i) SendRead(chunk);
  EXPECT_TRUE(WaitUntil([&] { return folder_.BackupLines().size() == 1; }));
  CloseAndJoin();
  auto lines = folder_.BackupLines();
  ASSERT_EQ(lines.size(), 2u);
  auto xs = [](const std::string& l) { return std::count(l.begin(), l.end(), 'x'); };
  EXPECT_GE(static_cast<std::size_t>(xs(lines[0])), TSyslogIntake::kMaxPendingBytes);
  EXPECT_EQ(static_cast<std::size_t>(xs(lines[0]) + xs(lines[1])), 9 * chunk.size());
}

}  // namespace
}  // namespace ostrel::service
