/*
 * These tests cover the backup log, which appends one text line per message to a daily file whose
 * name is the backup folder, the prefix and the date joined together. The fixture enables backup
 * into the log folder and pins the clock, so every successful write lands in
 * syslog_2026-12-10.log. Single writes through WriteBackupLog and batches through TBackupBatch are
 * checked for line format, replacement of control characters, ERR00201 warnings with per-second
 * folding, counts of lost lines, torn writes, and whole lines under concurrent writers. Notices go
 * to the fixture's recording sink unless a test installs its own.
 */
#include "foundation/backup_log.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/foundation/foundation_fixture.h"

namespace ostrel::foundation {
namespace {

using testing::ReadFile;

class BackupLogTest : public FoundationTest {
 protected:
  void SetUp() override {
    FoundationTest::SetUp();
    UpdateSettings([&](Settings& s) {
      s.BackupEnable = true;
      s.BackupFilenamePath = LogDir();
      s.BackupFilename = "syslog_";
    });
    // Pinning the clock fixes the date in the file name, and also the time stamp of system-log
    // lines, which shows up later as 08:00:00.
    PinClockForTesting(Utc(2026, 12, 10, 8, 0, 0));
  }
  // The folder is expected to end in a slash already, because the prefix and date are joined
  // straight onto it.
  std::string Today() const { return LogDir() + "syslog_2026-12-10.log"; }
};

TEST_F(BackupLogTest, OneLinePerMessage) {
  // Each field goes into its own brackets and the line ends in CRLF. An empty content still leaves
  // the space after the severity, as the second line shows.
  WriteBackupLog("2026-12-10 07:59:58", "myhost", "User Level", "Notice", "sshd[42]: login ok");
  WriteBackupLog("2026-12-10 07:59:59", "10.0.0.7", "Kernel", "Emergency", "");
  EXPECT_EQ(ReadFile(Today()),
            "2026-12-10 07:59:58 [myhost] [User Level] [Notice] sshd[42]: login ok\r\n"
            "2026-12-10 07:59:59 [10.0.0.7] [Kernel] [Emergency] \r\n");
}

TEST_F(BackupLogTest, DisabledWritesNothing) {
  UpdateSettings([](Settings& s) { s.BackupEnable = false; });
  WriteBackupLog("t", "h", "f", "s", "c");
  // With backup disabled, no file is even created.
  EXPECT_FALSE(std::filesystem::exists(Today()));
}

TEST_F(BackupLogTest, FolderIsAPlainPrefix) {
  UpdateSettings([&](Settings& s) { s.BackupFilenamePath = app_.path() + "/logs"; });
  WriteBackupLog("t", "h", "f", "s", "c");
  // No separator is added, so the folder "/logs" and the prefix "syslog_" run together as
  // "logssyslog_".
  EXPECT_TRUE(std::filesystem::exists(app_.path() + "/logssyslog_2026-12-10.log"));
}

TEST_F(BackupLogTest, NetworkTextCannotBreakTheLine) {
  // The host is 12 bytes and the content 20, so each keeps its embedded NUL. Every CR, LF and NUL
  // becomes a space: the host "evil\r\nhost\0x" turns into "evil  host x", and the content's own
  // trailing CRLF becomes two spaces before the real line end.
  WriteBackupLog("2026-12-10 07:59:58", std::string("evil\r\nhost\0x", 12), "Kernel", "Alert",
                 std::string("one\ntwo\rthree\0four\r\n", 20));
  EXPECT_EQ(ReadFile(Today()),
            "2026-12-10 07:59:58 [evil  host x] [Kernel] [Alert] one two three four  \r\n");
}

TEST_F(BackupLogTest, FailureShowsErr00201AndLogsNothing) {
  UpdateSettings([&](Settings& s) { s.BackupFilenamePath = app_.path() + "/no/such/"; });
  WriteBackupLog("t", "h", "f", "s", "c");
  WriteBackupLog("t", "h", "f", "s", "c");
  // Each failed write gives one warning whose text starts with ERR00201 and the fixed reason.
  std::vector<Notice> n = sink_->notices();
  ASSERT_EQ(n.size(), 2u) << "the default boxes close at once, so each failure shows";
  EXPECT_EQ(n[0].kind, platform::NoticeKind::kWarning);
  EXPECT_EQ(n[0].text.rfind("ERR00201 : Backup SysLog file is invalid. : ", 0), 0u) << n[0].text;
  // The failure is not written to the system log, and it does not ask the program to end.
  EXPECT_TRUE(std::filesystem::is_empty(LogDir())) << "no system log line";
  EXPECT_FALSE(EndRequested());
}

// --- a batch of lines --------------------------------------------------------

TEST_F(BackupLogTest, BatchWritesItsLinesTogetherInOrderAtFlush) {
  TBackupBatch batch;
  for (int i = 0; i < 3; ++i) {
    batch.Add(*CurrentSettings(), "2026-12-10 07:59:5" + std::to_string(i), "10.0.0.7", "Kernel",
              "Alert", "line\n" + std::to_string(i));
  }
  EXPECT_FALSE(std::filesystem::exists(Today())) << "nothing before the flush";
  batch.Flush();
  EXPECT_EQ(ReadFile(Today()),
            "2026-12-10 07:59:50 [10.0.0.7] [Kernel] [Alert] line 0\r\n"
            "2026-12-10 07:59:51 [10.0.0.7] [Kernel] [Alert] line 1\r\n"
            "2026-12-10 07:59:52 [10.0.0.7] [Kernel] [Alert] line 2\r\n");
  // A second Flush finds no pending lines and adds nothing to the file.
  batch.Flush();  // nothing left: writes nothing twice
  UpdateSettings([](Settings& s) { s.BackupEnable = false; });
  // Add with backup disabled drops the line, so nothing is pending.
  batch.Add(*CurrentSettings(), "t", "h", "f", "s", "off");
  EXPECT_EQ(batch.Lines(), 0u);
}

TEST_F(BackupLogTest, BatchFollowsSettingsThatMoveTheFileAndWritesWhenItGoes) {
  {
    TBackupBatch batch;
    // Each Add uses the file named by the settings it is given. Lines for different files are kept
    // apart, and leaving the scope writes what is still pending, each line to its own file.
    batch.Add(*CurrentSettings(), "t", "h", "f", "s", "first");
    UpdateSettings([](Settings& s) { s.BackupFilename = "other_"; });
    batch.Add(*CurrentSettings(), "t", "h", "f", "s", "second");
  }
  EXPECT_EQ(ReadFile(Today()), "t [h] [f] [s] first\r\n");
  EXPECT_EQ(ReadFile(LogDir() + "other_2026-12-10.log"), "t [h] [f] [s] second\r\n");
}

// A full disk fails every line: a few reports a second show the reason, the
// rest come back as one count, and the first line written again says how
// many were lost, in a box and in the system log.
TEST_F(BackupLogTest, LostLinesAreReportedFoldedWithCountsAndWritingResumes) {
  UpdateSettings([](Settings& s) { s.SystemLogFilename = "system_"; });
  UpdateSettings([&](Settings& s) { s.BackupFilenamePath = app_.path() + "/no/such/"; });
  {
    TBackupBatch batch;
    // The batch's 1000 failed lines and the 500 single writes below make 1500 lost lines in one
    // second of the folding clock.
    for (int i = 0; i < 1000; ++i) batch.Add(*CurrentSettings(), "t", "h", "f", "s", "c");
    batch.Flush();
    // A failed flush drops its lines instead of keeping them for a later try.
    EXPECT_EQ(batch.Lines(), 0u) << "the lost lines are not written again";
  }
  for (int i = 0; i < 500; ++i) WriteBackupLog("t", "h", "f", "s", "c");
  std::vector<Notice> n = sink_->notices();
  ASSERT_EQ(n.size(), 3u) << "a burst of three a second, not one line per lost message";
  for (const Notice& notice : n) {
    EXPECT_EQ(notice.kind, platform::NoticeKind::kWarning);
    EXPECT_EQ(notice.text.rfind("ERR00201 : Backup SysLog file is invalid. : ", 0), 0u);
  }
  FlushLostLineReports();
  // The folded count is only reported once the interval has passed on the folding clock.
  EXPECT_EQ(sink_->notices().size(), 3u) << "the interval has not ended";
  AdvanceFoldingClock(1000);
  FlushLostLineReports();
  n = sink_->notices();
  ASSERT_EQ(n.size(), 4u);
  // The summary repeats the first warning's text and adds the folded count: 1500 lost minus the 3
  // shown gives 1497.
  EXPECT_EQ(n[3].text, n[0].text + " and 1497 more like it in the last second.");
  EXPECT_EQ(LostLineTotal(LostLog::kBackup), 1500u);

  UpdateSettings([&](Settings& s) { s.BackupFilenamePath = LogDir(); });
  // The first successful write after the losses gives one notice with the total. The same text
  // goes to the system log at the pinned time, and the second write adds no notice.
  WriteBackupLog("t", "h", "f", "s", "back");
  WriteBackupLog("t", "h", "f", "s", "again");
  EXPECT_EQ(ReadFile(Today()), "t [h] [f] [s] back\r\nt [h] [f] [s] again\r\n");
  n = sink_->notices();
  ASSERT_EQ(n.size(), 5u) << "the resumption is said once";
  const std::string resumed =
      "Backup SysLog file written again: 1500 lines could not be written before.";
  EXPECT_EQ(n[4].kind, platform::NoticeKind::kWarning);
  EXPECT_EQ(n[4].text, resumed);
  EXPECT_EQ(ReadFile(LogDir() + "system_2026-12-10.log"),
            "2026-12-10 08:00:00 [WARMING] " + resumed + "\r\n");
}

// A file size limit cuts a write part-way, as a full disk does: the lines
// that reached the file whole are not counted lost, and the torn one is
// ended before the next line, so no line is glued onto it.
TEST_F(BackupLogTest, WriteCutPartWayCountsOnlyTheLinesNotWrittenWhole) {
  // The line is 26 bytes, so the cap is 2*26+10 = 62 bytes: two whole lines fit and 10 bytes of
  // the third.
  const std::string line = "t [h] [f] [s] 0123456789\r\n";  // 26 bytes
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  rlimit cap = old;
  cap.rlim_cur = 2 * line.size() + 10;  // two whole lines and a piece of the third
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &cap), 0);
  {
    TBackupBatch batch;
    for (int i = 0; i < 5; ++i) batch.Add(*CurrentSettings(), "t", "h", "f", "s", "0123456789");
    batch.Flush();
  }
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, SIG_DFL);
  // Of the five lines, two reached the file whole. The torn third and the two after it count as
  // lost, which makes 3.
  EXPECT_EQ(LostLineTotal(LostLog::kBackup), 3u);
  EXPECT_EQ(ReadFile(Today()), line + line + line.substr(0, 10));

  WriteBackupLog("t", "h", "f", "s", "next");
  // The next write first ends the torn piece with CRLF, so the new line starts on a line of its
  // own.
  EXPECT_EQ(ReadFile(Today()), line + line + line.substr(0, 10) + "\r\nt [h] [f] [s] next\r\n");
}

// A box the user has not closed yet holds back further boxes of its kind.
class OpenBoxSink : public platform::NoticeSink {
 public:
  void Present(platform::NoticeKind, const std::string& text,
               std::function<void()> closed) override {
    // Present keeps only the latest close callback, so the box counts as open until the test calls
    // close.
    shown.push_back(text);
    close = std::move(closed);
  }
  std::vector<std::string> shown;
  std::function<void()> close;
};

TEST_F(BackupLogTest, FailuresWhileABoxIsOpenShowNoSecondBox) {
  auto sink = std::make_shared<OpenBoxSink>();
  platform::SetNoticeSink(sink);
  UpdateSettings([&](Settings& s) { s.BackupFilenamePath = app_.path() + "/no/such/"; });
  // The first failure shows a box, and the two while it is open show none.
  for (int i = 0; i < 3; ++i) WriteBackupLog("t", "h", "f", "s", "c");
  EXPECT_EQ(sink->shown.size(), 1u);
  sink->close();
  AdvanceFoldingClock(1000);  // past the folding of the first three
  WriteBackupLog("t", "h", "f", "s", "c");
  // After the box is closed and the folding second has passed, the next failure shows a new box.
  EXPECT_EQ(sink->shown.size(), 2u);
  sink->close();
}

TEST_F(BackupLogTest, ConcurrentWritersKeepWholeLines) {
  // Six threads each write 300 lines of 300 identical letters, with the thread number in the host,
  // so any interleaving within a line would break the exact-match check below.
  constexpr int kThreads = 6, kLines = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) {
        WriteBackupLog("2026-12-10 07:59:58", "host" + std::to_string(t), "Kernel", "Debug",
                       std::string(300, 'a' + t));
      }
    });
  }
  for (auto& t : threads) t.join();
  const std::string text = ReadFile(Today());
  int lines = 0;
  size_t pos = 0;
  for (size_t end; (end = text.find("\r\n", pos)) != std::string::npos; pos = end + 2) {
    const std::string line = text.substr(pos, end - pos);
    // "2026-12-10 07:59:58 " is 20 characters and "[host" is 5 more, so index 25 holds the
    // writer's digit.
    const int t = line[25] - '0';
    ASSERT_EQ(line, "2026-12-10 07:59:58 [host" + std::to_string(t) + "] [Kernel] [Debug] " +
                        std::string(300, 'a' + t));
    ++lines;
  }
  // The count shows that no line was lost or split in two.
  EXPECT_EQ(lines, kThreads * kLines);
}

}  // namespace
}  // namespace ostrel::foundation
