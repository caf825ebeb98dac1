// A scratch installation folder with log and conf folders, fresh settings,
// a notice sink that records every box, and the local time zone set to UTC.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/app_paths.h"
#include "foundation/clock.h"
#include "foundation/lost_lines.h"
#include "foundation/settings.h"
#include "foundation/system_log.h"
#include "platform/notify/notifier.h"
#include "tests/platform_config/temp_dir.h"

namespace ostrel::foundation {

struct Notice {
  platform::NoticeKind kind;
  std::string text;
};

// Records each notice under the mutex but calls closed only after the lock is released, so a
// closed callback that presents again does not block on the same non-recursive mutex.
class RecordingSink : public platform::NoticeSink {
 public:
  void Present(platform::NoticeKind kind, const std::string& text,
               std::function<void()> closed) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      notices_.push_back({kind, text});
    }
    closed();
  }
  // Returns a copy taken under the lock, so a test can inspect it while other threads are still
  // presenting.
  std::vector<Notice> notices() {
    std::lock_guard<std::mutex> lock(mutex_);
    return notices_;
  }

 private:
  std::mutex mutex_;
  std::vector<Notice> notices_;
};

class FoundationTest : public ::testing::Test {
 protected:
  // Order matters: TZ is set before anything formats local time. The default settings are
  // published before AppPath points at the scratch folder, so the log and conf folder checks work
  // inside it. A failed ASSERT here skips the test body.
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    PublishSettings(Settings{});
    UpdateSettings([&](Settings& s) { s.AppPath = app_.path(); });
    ASSERT_TRUE(CheckLogDir());
    ASSERT_TRUE(CheckConfDir());
    platform::SetNoticeSink(sink_);
    ResetEndRequestForTesting();
    // Lost-line folding reads steady_ms_ rather than a real clock, so tests step it with
    // AdvanceFoldingClock instead of waiting.
    ResetLostLinesForTesting([this] { return steady_ms_.load(); });
  }
  // Undoes each global change made by SetUp and by tests, namely the sink, the pinned clock, the
  // settings and the end request, so nothing carries into the next test.
  void TearDown() override {
    platform::SetNoticeSink(nullptr);
    PinClockForTesting(std::nullopt);
    PublishSettings(Settings{});
    ResetEndRequestForTesting();
    ResetLostLinesForTesting();
  }

  // Moves the clock that folds lost-line reports on.
  void AdvanceFoldingClock(std::int64_t ms) { steady_ms_ += ms; }

  std::string LogDir() const { return app_.path() + "/log/"; }
  std::string IniPath() const { return app_.path() + "/conf/SysInit.ini"; }
  // Uses timegm, so the result is UTC whatever TZ is. For example, Utc(2026, 12, 10, 15, 0, 0)
  // fills tm_year 126 and tm_mon 11.
  static SystemTime Utc(int y, int mo, int d, int h, int mi, int s) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    return std::chrono::system_clock::from_time_t(timegm(&tm));
  }

  // Atomic, so the folding-clock lambda can read it while the test thread advances it.
  std::atomic<std::int64_t> steady_ms_{1000000};
  testing::TempDir app_;
  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
};

}  // namespace ostrel::foundation
