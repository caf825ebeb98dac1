#include "platform/host/descriptor_share.h"

namespace ostrel::platform {

bool DescriptorShare::Take(std::size_t n) noexcept {
  std::size_t held = held_.load();
  for (;;) {
    const std::size_t limit = limit_.load();
    if (n > limit || held > limit - n) return false;
    if (held_.compare_exchange_weak(held, held + n)) return true;
  }
}

void DescriptorShare::Give(std::size_t n) noexcept { held_.fetch_sub(n); }

DescriptorShare& AlarmDescriptors() {
  // Trivially destructible: threads that end after main still give theirs back.
  static DescriptorShare share;
  return share;
}

}  // namespace ostrel::platform
