/*
 * Exercises WriteSystemLog against a pinned clock: the line layout and level tags, the debug gate,
 * and the per-day file name built from the SystemLogFilename prefix. When a write fails, the code
 * raises an error notice on the fixture's sink and does not end the program. Repeated failures are
 * folded into a few notices a second, and the first successful write afterwards logs how many
 * lines were lost. Concurrent writers must never interleave inside a line.
 */
#include "foundation/system_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/foundation/foundation_fixture.h"

namespace ostrel::foundation {
namespace {

using testing::ReadFile;

class SystemLogTest : public FoundationTest {
 protected:
  // Every test starts with prefix "system_" and the clock at 2026-12-10 13:04:05, which is why
  // Today() names system_2026-12-10.log.
  void SetUp() override {
    FoundationTest::SetUp();
    UpdateSettings([](Settings& s) { s.SystemLogFilename = "system_"; });
    PinClockForTesting(Utc(2026, 12, 10, 13, 4, 5));
  }
  std::string Today() const { return LogDir() + "system_2026-12-10.log"; }
  // Counts every entry in the log folder, files and folders alike, to show that a dropped line
  // creates nothing.
  int FilesInLogDir() const {
    int n = 0;
    for (auto& e : std::filesystem::directory_iterator(LogDir())) {
      (void)e;
      ++n;
    }
    return n;
  }
};

TEST_F(SystemLogTest, LineFormatAndTags) {
  struct Case {
    int level;
    const char* line;
  } cases[] = {
      {2, "2026-12-10 13:04:05 [INFO] text\r\n"},
      {3, "2026-12-10 13:04:05 [NOTICE] text\r\n"},
      {4, "2026-12-10 13:04:05 [WARMING] text\r\n"},
      {5, "2026-12-10 13:04:05 [ERROR] text\r\n"},
      {6, "2026-12-10 13:04:05 [CRITICAL] text\r\n"},
      {7, "2026-12-10 13:04:05 [ALERT] text\r\n"},
      {8, "2026-12-10 13:04:05 [EMERGENCY] text\r\n"},
      {9, "2026-12-10 13:04:05  text\r\n"},
      {0, "2026-12-10 13:04:05  text\r\n"},
  };
  // Levels 2 to 8 each get their tag, while 9 and 0 get none, which leaves two blanks between the
  // time and the text; every line ends with CRLF.
  std::string expected;
  for (const Case& c : cases) {
    WriteSystemLog("text", static_cast<TLogLevel>(c.level));
    expected += c.line;
  }
  EXPECT_EQ(ReadFile(Today()), expected);
  EXPECT_FALSE(EndRequested());
}

TEST_F(SystemLogTest, DebugLinesOnlyWithIsDebug) {
  // Without isDebug a debug line is dropped before any file is opened.
  WriteSystemLog("hidden", llDebug);
  EXPECT_EQ(FilesInLogDir(), 0) << "not even an empty file";
  UpdateSettings([](Settings& s) { s.isDebug = true; });
  WriteSystemLog("shown", llDebug);
  EXPECT_EQ(ReadFile(Today()), "2026-12-10 13:04:05 [DEBUG] shown\r\n");
}

TEST_F(SystemLogTest, EachLineLandsInTheFileOfItsOwnDate) {
  // The file date follows the clock at each write, so the line one second before midnight and the
  // one at midnight go to different files.
  PinClockForTesting(Utc(2026, 12, 31, 23, 59, 59));
  WriteSystemLog("old year", llInfo);
  PinClockForTesting(Utc(2027, 1, 1, 0, 0, 0));
  WriteSystemLog("new year", llInfo);
  EXPECT_EQ(ReadFile(LogDir() + "system_2026-12-31.log"),
            "2026-12-31 23:59:59 [INFO] old year\r\n");
  EXPECT_EQ(ReadFile(LogDir() + "system_2027-01-01.log"),
            "2027-01-01 00:00:00 [INFO] new year\r\n");
}

TEST_F(SystemLogTest, PrefixAndEmptyPrefix) {
  UpdateSettings([](Settings& s) { s.SystemLogFilename = "svc-"; });
  WriteSystemLog("a", llInfo);
  EXPECT_TRUE(std::filesystem::exists(LogDir() + "svc-2026-12-10.log"));
  // An empty prefix falls back to "system_", yet the stored setting stays empty.
  UpdateSettings([](Settings& s) { s.SystemLogFilename = ""; });
  WriteSystemLog("b", llInfo);
  EXPECT_EQ(ReadFile(Today()), "2026-12-10 13:04:05 [INFO] b\r\n");
  EXPECT_EQ(CurrentSettings()->SystemLogFilename, "") << "logging never writes a setting";
}

TEST_F(SystemLogTest, LineBreaksAndNulBecomeBlanks) {
  // The explicit length 10 keeps the NUL and the e after it; CR, LF and NUL each become one blank,
  // so the CRLF pair gives two.
  WriteSystemLog(std::string("a\r\nb\nc\rd\0e", 10), llError);
  EXPECT_EQ(ReadFile(Today()), "2026-12-10 13:04:05 [ERROR] a  b c d e\r\n");
}

// A log that cannot be written costs its line, never the program: a full
// disk must not stop the collection.
TEST_F(SystemLogTest, MissingLogFolderShowsErr00205AndRunsOn) {
  // AppPath under a folder that does not exist leaves the log folder missing, which must give
  // exactly one ERR00205 error notice and no end request.
  UpdateSettings([&](Settings& s) { s.AppPath = app_.path() + "/gone/app"; });
  int ended = 0;
  SetEndRequestHandler([&] { ++ended; });
  WriteSystemLog("lost", llInfo);
  SetEndRequestHandler(nullptr);
  std::vector<Notice> n = sink_->notices();
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(n[0].kind, platform::NoticeKind::kError);
  EXPECT_EQ(n[0].text, "ERR00205 : System log directory not found.");
  EXPECT_EQ(ended, 0);
  EXPECT_FALSE(EndRequested());
}

TEST_F(SystemLogTest, UnwritableFileShowsErr00202RunsOnAndWritesOnceItCan) {
  std::filesystem::create_directory(Today());  // the day's file name is taken by a folder
  int ended = 0;
  SetEndRequestHandler([&] { ++ended; });
  WriteSystemLog("lost", llError);
  SetEndRequestHandler(nullptr);
  std::vector<Notice> n = sink_->notices();
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(n[0].kind, platform::NoticeKind::kError);
  // The notice starts with the ERR00202 text and carries the failing path as its detail.
  EXPECT_EQ(n[0].text.rfind("ERR00202 : System log file is invalid. : ", 0), 0u) << n[0].text;
  EXPECT_NE(n[0].text.find(Today()), std::string::npos);
  EXPECT_EQ(ended, 0);
  EXPECT_FALSE(EndRequested());

  // With the folder removed, the same day's file can be created and written again.
  std::filesystem::remove(Today());
  WriteSystemLog("back", llInfo);
  EXPECT_NE(ReadFile(Today()).find("[INFO] back\r\n"), std::string::npos);
}

// The log folder on a full disk: every entry fails, the errors come a few a
// second with the count of the rest, and the first entry written again is
// preceded by one line saying how many were lost.
TEST_F(SystemLogTest, StormOfFailedEntriesIsFoldedAndTheResumptionCountsThem) {
  std::filesystem::create_directory(Today());
  for (int i = 0; i < 200; ++i) WriteSystemLog("lost " + std::to_string(i), llInfo);
  std::vector<Notice> n = sink_->notices();
  // All 200 failures fall in one folding interval, and only 3 of them are shown.
  ASSERT_EQ(n.size(), 3u);
  AdvanceFoldingClock(1000);
  WriteSystemLog("lost once more", llInfo);  // a new interval: shown, and the count of the last
  n = sink_->notices();
  ASSERT_EQ(n.size(), 5u);
  EXPECT_EQ(n[3].kind, platform::NoticeKind::kError);
  // The summary counts the 197 failures folded away (200 − 3) and comes before the new interval's
  // own notice; the lost total is 200 + 1 = 201.
  EXPECT_EQ(n[3].text, n[0].text + " and 197 more like it in the last second.");
  EXPECT_EQ(n[4].text, n[0].text);
  EXPECT_EQ(LostLineTotal(LostLog::kSystem), 201u);

  std::filesystem::remove(Today());
  WriteSystemLog("back", llInfo);
  // The resumed entry comes first, followed by a WARMING line with the lost count, and writing it
  // adds one more notice, six in all.
  EXPECT_EQ(ReadFile(Today()),
            "2026-12-10 13:04:05 [INFO] back\r\n"
            "2026-12-10 13:04:05 [WARMING] System log file written again: 201 lines could not "
            "be written before.\r\n");
  EXPECT_EQ(sink_->notices().size(), 6u);
}

TEST_F(SystemLogTest, ReportWarningGoesToABoxAndTheLog) {
  // ReportWarning both logs the text under the WARMING tag and raises a warning notice.
  ReportWarning("ERR00305 : Network connection fail. : x");
  EXPECT_EQ(ReadFile(Today()),
            "2026-12-10 13:04:05 [WARMING] ERR00305 : Network connection fail. : x\r\n");
  std::vector<Notice> n = sink_->notices();
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(n[0].kind, platform::NoticeKind::kWarning);
}

TEST_F(SystemLogTest, ConcurrentWritersKeepWholeLines) {
  constexpr int kThreads = 8, kLines = 250;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      const std::string text = "writer " + std::to_string(t) + " " + std::string(200, 'a' + t);
      for (int i = 0; i < kLines; ++i) WriteSystemLog(text, llInfo);
    });
  }
  for (auto& t : threads) t.join();
  const std::string text = ReadFile(Today());
  int lines = 0;
  size_t pos = 0;
  for (size_t end; (end = text.find("\r\n", pos)) != std::string::npos; pos = end + 2) {
    const std::string line = text.substr(pos, end - pos);
    ASSERT_EQ(line.rfind("2026-12-10 13:04:05 [INFO] writer ", 0), 0u) << line;
    // The prefix is 34 characters long, so index 34 holds the writer's digit and the rest must be
    // that writer's whole text.
    const int t = line[34] - '0';
    EXPECT_EQ(line.substr(34), std::to_string(t) + " " + std::string(200, 'a' + t));
    ++lines;
  }
  // pos reaching the end means no partial line trails the last CRLF.
  EXPECT_EQ(pos, text.size());
  EXPECT_EQ(lines, kThreads * kLines);
}

}  // namespace
}  // namespace ostrel::foundation
