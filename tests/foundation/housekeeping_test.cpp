/*
 * Tests house-keeping of dated log and backup files and the date arithmetic behind it. The fixture
 * pins the clock to 2026-12-10 15:00 UTC. It then writes one log file and one backup file for each
 * of seven days, with the log kept for 7 days and the backup for 3. The tests check that
 * HouseKeepLogs removes only the file dated exactly that many days back and never fails on absent
 * files. They also check that huge or non-positive counts remove nothing, and that
 * LocalDateDaysBefore handles leap years, year ends, negative counts and the year-1 limit.
 */
#include "foundation/housekeeping.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <optional>
#include <string>

#include "tests/foundation/foundation_fixture.h"

namespace ostrel::foundation {
namespace {

using testing::WriteFile;

class HouseKeepTest : public FoundationTest {
 protected:
  void SetUp() override {
    FoundationTest::SetUp();
    backup_ = app_.path() + "/backup/";
    std::filesystem::create_directory(backup_);
    // Runs after the base SetUp, so these values are laid over fresh default settings that already
    // carry this test's AppPath.
    UpdateSettings([&](Settings& s) {
      s.SystemLogFilename = "system_";
      s.SystemLogHouseKeepDay = 7;
      s.BackupEnable = false;
      s.BackupFilenamePath = backup_;
      s.BackupFilename = "syslog_";
      s.BackupHouseKeepDay = 3;
    });
    PinClockForTesting(Utc(2026, 12, 10, 15, 0, 0));
    for (const char* day : {"2026-12-02", "2026-12-03", "2026-12-04", "2026-12-06", "2026-12-07",
                            "2026-12-08", "2026-12-10"}) {
      WriteFile(LogDir() + "system_" + day + ".log", "x");
      WriteFile(backup_ + "syslog_" + day + ".log", "x");
    }
  }
  bool Log(const char* day) { return std::filesystem::exists(LogDir() + "system_" + day + ".log"); }
  bool Backup(const char* day) {
    return std::filesystem::exists(backup_ + "syslog_" + day + ".log");
  }
  std::string backup_;
};

// 2026-12-10 minus 7 days is 2026-12-03, so only that log goes and 12-02 stays; minus 3 days is
// 2026-12-07, so only that backup goes, even with BackupEnable false.
TEST_F(HouseKeepTest, DeletesExactlyTheFileOfThatDay) {
  HouseKeepLogs();
  EXPECT_FALSE(Log("2026-12-03"));
  EXPECT_TRUE(Log("2026-12-02"));
  EXPECT_TRUE(Log("2026-12-04"));
  EXPECT_TRUE(Log("2026-12-10"));
  EXPECT_FALSE(Backup("2026-12-07")) << "deleted although the backup is disabled";
  EXPECT_TRUE(Backup("2026-12-06"));
  EXPECT_TRUE(Backup("2026-12-08"));
  EXPECT_TRUE(Backup("2026-12-03"));
  // A second run finds the dated files already gone and must neither throw nor touch older files.
  HouseKeepLogs();  // nothing left to delete; no failure
  EXPECT_TRUE(Log("2026-12-02"));
}

TEST_F(HouseKeepTest, HugeOrNonPositiveDayCountsDeleteNothing) {
  // 3000000 days lies past 0001-01-01 (739959 days back at most, per the arithmetic test), so like
  // the extreme and non-positive values it names no date.
  for (int32_t days : {INT32_MAX, INT32_MIN, 0, -1, 3000000}) {
    SCOPED_TRACE(days);
    UpdateSettings([days](Settings& s) { s.SystemLogHouseKeepDay = s.BackupHouseKeepDay = days; });
    HouseKeepLogs();
  }
  for (const char* day : {"2026-12-02", "2026-12-03", "2026-12-04", "2026-12-10"}) {
    EXPECT_TRUE(Log(day)) << day;
    EXPECT_TRUE(Backup(day)) << day;
  }
}

// A plain TEST without the fixture, so it sets UTC itself before LocalDateDaysBefore formats local
// dates.
TEST(LocalDateDaysBefore, CalendarArithmetic) {
  setenv("TZ", "UTC", 1);
  tzset();
  auto at = [](int y, int m, int d) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = m - 1;
    tm.tm_mday = d;
    tm.tm_hour = 12;
    return std::chrono::system_clock::from_time_t(timegm(&tm));
  };
  struct Case {
    SystemTime when;
    int64_t days;
    std::optional<std::string> expected;
  } cases[] = {
      {at(2026, 12, 10), 7, "2026-12-03"},         {at(2024, 3, 1), 1, "2024-02-29"},
      {at(2023, 3, 1), 1, "2023-02-28"},           {at(2027, 1, 1), 1, "2026-12-31"},
      {at(2026, 12, 10), 0, "2026-12-10"},         {at(2026, 12, 10), -21, "2026-12-31"},
      {at(2026, 12, 10), 739959, "0001-01-01"},    {at(2026, 12, 10), 739960, std::nullopt},
      {at(2026, 12, 10), INT32_MAX, std::nullopt}, {at(2026, 12, 10), INT64_MAX, std::nullopt},
      {at(2026, 12, 10), INT64_MIN, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LocalDateDaysBefore(c.when, c.days), c.expected) << c.days;
  }
}

}  // namespace
}  // namespace ostrel::foundation
