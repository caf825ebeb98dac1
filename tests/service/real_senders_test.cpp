// The collector module against real syslog senders: logger (bsdutils) and
// rsyslogd forwarding over TCP with its default framing.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "service/ostrel_module.h"
#include "tests/service/module_support.h"
#include "tests/service/peers.h"

namespace ostrel::service {
namespace {

using test::CollectorFolder;
using test::PumpUntil;

// Each test gets its own collector folder and module; folder_ is declared before module_, so the
// settings exist before the module is built and the folder outlives it.
class RealSenders : public ::testing::Test {
 protected:
  void SetUp() override {
    test::WriteIni(folder_, {.ip_type = 0});
    module_ = std::make_unique<TOstrel>(test::FastOptions());
    // The port checks below are only meaningful once initialisation is no longer pending.
    ASSERT_TRUE(PumpUntil([&] { return !module_->InitPending(); }));
    ASSERT_NE(module_->UdpPort(), 0);
    ASSERT_NE(module_->TcpPort(), 0);
  }
  // Backup lines without time stamps, once there are n of them.
  std::vector<std::string> Bodies(std::size_t n) {
    // A time-out only records a failure; the lines read so far are still returned, so the caller's
    // comparison shows what arrived.
    EXPECT_TRUE(PumpUntil([&] { return folder_.BackupLines().size() >= n; }));
    return folder_.BackupBodies();
  }

  CollectorFolder folder_;
  std::unique_ptr<TOstrel> module_;
};

TEST_F(RealSenders, LoggerOverUdpAndTcp) {
  // The expected bodies differ by transport: the UDP lines carry no tag, just a blank before the
  // text, while the TCP lines keep "tcptag:".
  ASSERT_EQ(test::Logger(false, module_->UdpPort(), "udptag", "one\ntwo\n"), 0);
  ASSERT_EQ(test::Logger(true, module_->TcpPort(), "tcptag", "three\nfour\n"), 0);
  auto lines = Bodies(4);
  const std::string head = "[127.0.0.1] [Local Use Three] [Warning] ";
  std::multiset<std::string> got(lines.begin(), lines.end());
  // Multisets, because the order between the UDP and TCP lines is not fixed.
  std::multiset<std::string> want{head + " one", head + " two", head + "tcptag: three",
                                  head + "tcptag: four"};
  EXPECT_EQ(got, want);
}

TEST_F(RealSenders, SeveralMessagesInOneWriteAndOneSplitAcrossTwo) {
  test::Client c(module_->TcpPort());
  ASSERT_TRUE(c.ok());
  // Two whole lines and the start of a third in one write; <13> is facility 1 times 8 plus
  // severity 5, hence [User Level] [Notice].
  ASSERT_TRUE(c.Send("<13>Dec 12 10:00:00 h app: a\n<13>Dec 12 10:00:00 h app: b\n<13>Dec 12 1"));
  ASSERT_TRUE(PumpUntil([&] { return folder_.BackupLines().size() == 2; }));
  // The rest of the third line; had its start been written alone, the final comparison would show
  // a torn line.
  ASSERT_TRUE(c.Send("0:00:00 h app: c\n"));
  c.Close();
  EXPECT_EQ(Bodies(3), (std::vector<std::string>{"[127.0.0.1] [User Level] [Notice] app: a",
                                                 "[127.0.0.1] [User Level] [Notice] app: b",
                                                 "[127.0.0.1] [User Level] [Notice] app: c"}));
}

TEST_F(RealSenders, RsyslogForwardingOverTcpDeliversEveryMessageWhole) {
  test::Rsyslog rsyslog(module_->TcpPort());
  ASSERT_TRUE(rsyslog.Started());
  ASSERT_TRUE(test::WaitUntil([&] { return rsyslog.Ready(); })) << rsyslog.Output();
  constexpr int kMessages = 300;
  std::ostringstream lines;
  for (int i = 0; i < kMessages; ++i)
    lines << "message " << i << " " << std::string(static_cast<std::size_t>(i % 97), '.')
          << " end\n";
  // Sent to rsyslog's input, which forwards to the module's TCP port.
  ASSERT_EQ(test::Logger(true, rsyslog.InputPort(), "fwd", lines.str()), 0);
  auto bodies = Bodies(kMessages);
  ASSERT_EQ(bodies.size(), static_cast<std::size_t>(kMessages)) << rsyslog.Output();
  const std::string head = "[127.0.0.1] [Local Use Three] [Warning] fwd: ";
  std::set<std::string> want, got(bodies.begin(), bodies.end());
  for (int i = 0; i < kMessages; ++i)
    want.insert(head + "message " + std::to_string(i) + " " +
                std::string(static_cast<std::size_t>(i % 97), '.') + " end");
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace ostrel::service
