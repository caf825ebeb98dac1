// Runs an alarm item's Execute on the calling thread, as a pool thread would.
#pragma once

#include <memory>
#include <utility>

#include "concurrency/zo_tp_work_item.h"

namespace ostrel::alarms::testing {

template <typename Item>
class Runnable : public Item {
 public:
  using Item::Item;
  void Run() { this->Execute(); }
};

// The same for an item of any class, as the fan-out built it.
inline void RunExecute(concurrency::TZoTPWorkItem& item) {
  struct Access : concurrency::TZoTPWorkItem {
    static void Run(concurrency::TZoTPWorkItem& i) { (i.*&Access::Execute)(); }
  };
  Access::Run(item);
}

template <typename Item, typename... Args>
std::unique_ptr<Runnable<Item>> MakeRunnable(Args&&... args) {
  return std::make_unique<Runnable<Item>>(std::forward<Args>(args)...);
}

}  // namespace ostrel::alarms::testing
