// Runs an alarm item's Execute on the calling thread, as a pool thread would.
#pragma once

#include <memory>
#include <utility>

namespace ostrel::alarms::testing {

template <typename Item>
class Runnable : public Item {
 public:
  using Item::Item;
  void Run() { this->Execute(); }
};

template <typename Item, typename... Args>
std::unique_ptr<Runnable<Item>> MakeRunnable(Args&&... args) {
  return std::make_unique<Runnable<Item>>(std::forward<Args>(args)...);
}

}  // namespace ostrel::alarms::testing
