#include "service/intake.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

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

// A stop: what had arrived is still handled; an unfinished message counts only
// when it was waiting before the stop (the peer paused on it), not when the
// stop cut the stream in the middle of the bytes it took.
TEST_F(TcpIntakeTest, StopHandlesWhatArrivedAndDropsOnlyATornTail) {
  struct Case {
    bool read_before_stop;
    std::vector<std::string> expected;
  } cases[] = {
      {true,
       {"[192.0.2.5] [User Level] [Notice] app: whole",
        "[192.0.2.5] [User Level] [Notice] app: ha"}},
      {false, {"[192.0.2.5] [User Level] [Notice] app: whole"}},
  };
  for (const Case& c : cases) {
    CollectorFolder folder;
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    platform::TcpConnection connection(sv[1], "192.0.2.5", 50000);
    const std::string bytes =
        "<13>Dec 12 10:00:00 host1 app: whole\n<13>Dec 12 10:00:01 host1 app: ha";
    ASSERT_EQ(::send(sv[0], bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    std::thread handler;
    if (c.read_before_stop) {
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
    EXPECT_EQ(folder.BackupBodies(), c.expected) << c.read_before_stop;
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
