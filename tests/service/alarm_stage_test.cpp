// The stage between the intake and the alarm pool: items built on its own
// thread keep the order of messages and of channels, an overflow is refused
// as the pool refuses (never dropped without a line), and a drained stage
// still schedules what comes later.
#include "service/alarm_stage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <string>
#include <vector>

#include "alarms/thread_smtp.h"
#include "alarms/thread_syslog.h"
#include "concurrency/zo_thread_pool_manager.h"
#include "service/alarm_channels.h"
#include "tests/inet/support/peer_process.h"
#include "tests/service/service_env.h"

namespace ostrel::service {
namespace {

using concurrency::TZoThreadPoolManager;
using concurrency::TZoTPWorkItem;

struct Done {
  std::int32_t id;
  char kind;  // 'M' e-mail, 'F' forward
  std::string text;
};

class AlarmStageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::CollectorFolder::Configure([&](foundation::Settings& s) {
      s.SmtpEnable = s.SmsEnable = s.HttpSmsEnable = s.SnmpEnable = s.SnppEnable = false;
      s.SysLogAlarmEnable = true;
      s.SysLogAlarmIP = "127.0.0.1";
      s.SysLogAlarmPort = testing::PickFreePort();  // nobody listens: the datagram still goes
      s.LocalIP = "192.0.2.10";
    });
    pool_.SetMaxPooled(500);
    pool_.SetMaxQueueLength(100000);
    pool_.SetMaxQueuedTime(600);
    pool_.OnWorkItemDone = [this](TZoThreadPoolManager&, TZoTPWorkItem& item) {
      if (auto* f = dynamic_cast<alarms::ThreadSysLog*>(&item)) {
        done_.push_back({item.ID(), 'F', f->Text});
      } else if (dynamic_cast<alarms::ThreadSMTP*>(&item)) {
        done_.push_back({item.ID(), 'M', ""});
      }
      LogAlarmWorkItemDone(item);
    };
  }
  static std::vector<PendingAlarm> Messages(int first, int count, const std::string& source) {
    std::vector<PendingAlarm> alarms;
    for (int i = first; i < first + count; ++i) {
      alarms.push_back({source, source + " Kernel Emergency m" + std::to_string(i)});
    }
    return alarms;
  }
  void WaitFor(std::size_t count) {
    for (int i = 0; i < 600 && done_.size() < count; ++i) pool_.WaitUntilIdle(100);
    ASSERT_EQ(done_.size(), count);
  }
  std::size_t LogLines(const std::string& text) const {
    const auto log = folder_.SystemLog();
    return static_cast<std::size_t>(std::count_if(
        log.begin(), log.end(), [&](const auto& l) { return l.find(text) != std::string::npos; }));
  }

  test::CollectorFolder folder_;
  TZoThreadPoolManager pool_;
  std::vector<Done> done_;
};

TEST_F(AlarmStageTest, ItemsFollowTheMessagesAndTheChannelOrder) {
  test::CollectorFolder::Configure([&](foundation::Settings& s) {
    s.SmtpEnable = true;  // to a closed port: fails at once, after its place in the order
    s.SmtpIP = "127.0.0.1";
    s.SmtpPort = testing::PickFreePort();
    s.SmtpEmailAddress = "ops@x.test";
  });
  TAlarmStage stage([this] { return &pool_; });
  const foundation::SettingsSnapshot settings = foundation::CurrentSettings();
  // Small posts may be built by the caller, large ones by the stage's
  // thread: the order holds across both.
  int first = 0;
  for (int size : {1, 40, 2, 60, 1, 46}) {
    auto alarms = Messages(first, size, "10.0.0.9");
    stage.Post(settings, alarms);
    EXPECT_TRUE(alarms.empty());
    first += size;
  }
  ASSERT_EQ(first, 150);
  auto local = Messages(150, 1, "127.0.0.1");  // from this computer: e-mail only
  stage.Post(settings, local);
  stage.Drain();
  WaitFor(150 * 2 + 1);
  std::sort(done_.begin(), done_.end(), [](const Done& a, const Done& b) { return a.id < b.id; });
  for (std::size_t i = 0; i < done_.size(); ++i) {
    EXPECT_EQ(done_[i].id, done_[0].id + static_cast<std::int32_t>(i));
    if (i / 2 >= 150) {
      EXPECT_EQ(done_[i].kind, 'M') << i;
      continue;
    }
    EXPECT_EQ(done_[i].kind, i % 2 == 0 ? 'M' : 'F') << i;
    if (done_[i].kind == 'F') {
      EXPECT_EQ(done_[i].text, "10.0.0.9 Kernel Emergency m" + std::to_string(i / 2)) << i;
    }
  }
}

TEST_F(AlarmStageTest, BeyondWhatItMayHoldAlarmsAreRefusedWithThePoolsText) {
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::promise<void> entered;
  bool first = true;
  TAlarmStage stage([&]() -> TZoThreadPoolManager* {
    if (first) {  // the stage's thread, taking the first batch: held until released
      first = false;
      entered.set_value();
      gate.wait();
    }
    return &pool_;
  });
  const foundation::SettingsSnapshot settings = foundation::CurrentSettings();
  // More than a caller builds itself: the stage's thread takes these.
  constexpr int kFirst = static_cast<int>(TAlarmStage::kBuildHereMessages) + 1;
  auto first_batch = Messages(0, kFirst, "10.0.0.9");
  stage.Post(settings, first_batch);
  entered.get_future().wait();
  // The stage's thread is busy with them: these wait for it, up to the bound.
  constexpr int kMax = static_cast<int>(TAlarmStage::kMaxHeldMessages);
  auto full = Messages(kFirst, kMax, "10.0.0.9");
  stage.Post(settings, full);
  auto over = Messages(kFirst + kMax, 3, "10.0.0.9");
  over.push_back({"127.0.0.1", "127.0.0.1 Kernel Emergency local"});  // not forwarded anyway
  stage.Post(settings, over);
  EXPECT_TRUE(over.empty());
  release.set_value();
  stage.Drain();
  constexpr int kKept = kFirst + kMax;
  WaitFor(kKept);
  const std::string refused = "Alarming Message - SysLog : error  Execution queue is too long.";
  EXPECT_EQ(LogLines(refused), 3u) << ::testing::PrintToString(folder_.SystemLog());
  std::vector<bool> seen(kKept, false);
  for (const Done& d : done_) {
    const int n = std::stoi(d.text.substr(d.text.rfind('m') + 1));
    ASSERT_LT(n, kKept) << d.text;  // the newest were the ones refused
    seen[static_cast<std::size_t>(n)] = true;
  }
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), kKept);
}

// A stream of posts finds the stage busy or just done, so its thread waits
// for the rest of a chunk; a drain that comes in such a wait still schedules
// everything, in the order posted.
TEST_F(AlarmStageTest, AStreamThatEndsInADrainKeepsEveryAlarmInOrder) {
  TAlarmStage stage([this] { return &pool_; });
  const foundation::SettingsSnapshot settings = foundation::CurrentSettings();
  constexpr int kPost = static_cast<int>(TAlarmStage::kBuildHereMessages) + 1;
  constexpr int kPosts = 400;
  for (int p = 0; p < kPosts; ++p) {
    auto alarms = Messages(p * kPost, kPost, "10.0.0.9");
    stage.Post(settings, alarms);
  }
  stage.Drain();
  WaitFor(kPosts * kPost);
  std::sort(done_.begin(), done_.end(), [](const Done& a, const Done& b) { return a.id < b.id; });
  for (std::size_t i = 0; i < done_.size(); ++i) {
    ASSERT_EQ(done_[i].text, "10.0.0.9 Kernel Emergency m" + std::to_string(i)) << i;
  }
}

TEST_F(AlarmStageTest, AfterADrainPostsAreScheduledOnTheCallersThread) {
  TAlarmStage stage([this] { return &pool_; });
  stage.Drain();
  auto alarms = Messages(0, 2, "10.0.0.9");
  stage.Post(foundation::CurrentSettings(), alarms);
  WaitFor(2);
  EXPECT_EQ(LogLines("Alarming Message"), 0u) << ::testing::PrintToString(folder_.SystemLog());
}

}  // namespace
}  // namespace ostrel::service
