// Runs alarm items on a real alarm pool and collects what the done handler
// sees, as the fan-out's handler would.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "alarms/alarm_work_item.h"
#include "alarms/thread_url.h"
#include "concurrency/zo_thread_pool_manager.h"

namespace ostrel::alarms::testing {

struct DoneItem {
  std::int32_t id = 0;
  bool succeeded = false;
  std::string status_text;
  std::string result;
  int response_code = 0;
  int status = 0;
  std::string status_message;
};

inline DoneItem Capture(concurrency::TZoTPWorkItem& item) {
  DoneItem d;
  d.id = item.ID();
  d.status = item.Status();
  d.status_message = item.StatusMessage();
  if (auto* a = dynamic_cast<TAlarmWorkItem*>(&item)) {
    d.succeeded = a->Succeeded;
    d.status_text = a->StatusText;
    d.result = a->ResultMessage;
  }
  if (auto* u = dynamic_cast<ThreadURL*>(&item)) d.response_code = u->ResponseCode;
  return d;
}

// One item through a pool of its own; the handler's view of it.
template <typename Item>
DoneItem RunOnPool(std::unique_ptr<Item> item) {
  concurrency::TZoThreadPoolManager pool;
  // The service's default limits.
  pool.SetMaxPooled(500);
  pool.SetMaxQueueLength(1000);
  pool.SetMaxQueuedTime(600);
  DoneItem done;
  pool.OnWorkItemDone = [&done](concurrency::TZoThreadPoolManager&, concurrency::TZoTPWorkItem& w) {
    done = Capture(w);
  };
  pool.Schedule(std::move(item));
  pool.WaitUntilIdle(60000);
  return done;
}

}  // namespace ostrel::alarms::testing
