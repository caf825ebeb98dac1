// Runs alarm items the way the collector does: scheduled on a real alarm
// pool, executed on system pool threads, their results read in the pool's
// done handler on this thread, then freed by the pool.
#pragma once

#include <dirent.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "alarms/alarm_work_item.h"
#include "concurrency/zo_thread_pool_manager.h"

namespace ostrel::items_test {

struct Outcome {
  int done = 0;  // how often the done handler saw the item
  std::uint8_t status = 0;
  std::string status_message;
  bool succeeded = false;
  std::string status_text;
  std::string result_message;
};

class ItemRunner {
 public:
  ItemRunner() {
    // No pool limit gets in the way unless a test sets one.
    pool.SetMaxPooled(0);
    pool.SetMaxQueueLength(0);
    pool.SetMaxQueuedTime(600);
    pool.OnWorkItemDone = [this](concurrency::TZoThreadPoolManager&,
                                 concurrency::TZoTPWorkItem& item) {
      Outcome& o = outcomes[item.ID()];
      ++o.done;
      o.status = item.Status();
      o.status_message = item.StatusMessage();
      if (auto* alarm = dynamic_cast<alarms::TAlarmWorkItem*>(&item)) {
        o.succeeded = alarm->Succeeded;
        o.status_text = alarm->StatusText;
        o.result_message = alarm->ResultMessage;
      }
    };
  }

  template <typename Item>
  std::int32_t Schedule(std::unique_ptr<Item> item) {
    return pool.Schedule(std::move(item), 0);
  }

  // Pumps until every item came back (bounded).
  bool Wait() { return pool.WaitUntilIdle(60000); }

  template <typename Item>
  Outcome Run(std::unique_ptr<Item> item) {
    const std::int32_t id = Schedule(std::move(item));
    Wait();
    return outcomes[id];
  }

  concurrency::TZoThreadPoolManager pool;
  std::map<std::int32_t, Outcome> outcomes;
};

// Entries of a /proc/self folder ("task" for threads, "fd" for descriptors).
inline int CountEntries(const char* folder) {
  DIR* dir = opendir(folder);
  if (dir == nullptr) return -1;
  int count = 0;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count - (std::string(folder) == "/proc/self/fd" ? 1 : 0);  // the one opendir holds
}

}  // namespace ostrel::items_test
