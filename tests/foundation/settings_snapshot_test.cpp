/*
 * Checks the published settings snapshot three ways: readers racing against whole-object publishes
 * and in-place updates each see one consistent assignment, concurrent UpdateSettings calls each
 * build on the previous result, and a change that throws leaves the snapshot untouched.
 */
#include "foundation/settings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace ostrel::foundation {
namespace {

// Every snapshot a reader takes is one whole assignment, never a mix.
TEST(SettingsSnapshot, ReadersNeverSeeATornValue) {
  Settings start;
  // Gives the strings the text the readers compare them with, so the starting snapshot already
  // passes their check.
  start.SmtpPassword = start.SysLogPort = "0";
  PublishSettings(start);
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        // All four fields are read through this one snapshot, so a mix can only come from a
        // publish that is not atomic.
        SettingsSnapshot s = CurrentSettings();
        const std::string n = std::to_string(s->SmtpPort);
        if (s->SysLogBufferSize != s->SmtpPort || s->SmtpPassword != n || s->SysLogPort != n) {
          ++torn;
        }
      }
    });
  }
  // Odd k replace the whole object and even k edit it in place; k = 2000 is even, so the last
  // write goes through UpdateSettings.
  for (int k = 1; k <= 2000; ++k) {
    if (k % 2) {
      Settings next;
      next.SysLogBufferSize = next.SmtpPort = k;
      next.SmtpPassword = next.SysLogPort = std::to_string(k);
      PublishSettings(next);
    } else {
      UpdateSettings([k](Settings& s) {
        s.SysLogBufferSize = s.SmtpPort = k;
        s.SmtpPassword = s.SysLogPort = std::to_string(k);
      });
    }
  }
  stop.store(true);
  for (auto& t : readers) t.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(CurrentSettings()->SmtpPort, 2000);
}

TEST(SettingsSnapshot, ConcurrentUpdatesAreNotLost) {
  PublishSettings(Settings{});
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([] {
      // Four writers times 500 increments reach 2000 only if no update is lost.
      for (int i = 0; i < 500; ++i) UpdateSettings([](Settings& s) { ++s.ShowLogItem; });
    });
  }
  for (auto& t : writers) t.join();
  EXPECT_EQ(CurrentSettings()->ShowLogItem, 2000);
}

TEST(SettingsSnapshot, AThrowingChangePublishesNothing) {
  PublishSettings(Settings{});
  EXPECT_THROW(UpdateSettings([](Settings& s) {
                 s.SmtpPort = 99;
                 throw std::runtime_error("no");
               }),
               std::runtime_error);
  EXPECT_EQ(CurrentSettings()->SmtpPort, 0);
}

}  // namespace
}  // namespace ostrel::foundation
