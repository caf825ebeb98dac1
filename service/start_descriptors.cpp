#include "service/start_descriptors.h"

#include "service/tcp_budget.h"

namespace ostrel::service {

std::size_t DescriptorsOpen(const platform::OpenFileLimit& limit) {
  const std::size_t open = platform::OpenDescriptorCount();
  // Counting takes a descriptor of its own.
  return open != 0 ? open : static_cast<std::size_t>(limit.soft);
}

bool StartShortOfDescriptors(const platform::OpenFileLimit& limit, std::size_t open) {
  return limit.soft != 0 && static_cast<std::uint64_t>(open) + kStartDescriptors > limit.soft;
}

std::string StartShortageText(const platform::OpenFileLimit& limit, std::size_t open) {
  // A limit lowered from outside since the start was not raised from anything.
  platform::OpenFileLimit shown = limit;
  if (shown.soft < shown.soft_at_start) shown.soft_at_start = shown.soft;
  return OpenFileLimitText(shown) + ": " + std::to_string(open) +
         " descriptors open, no descriptor left within the open file limit for the start; the "
         "service ends.";
}

}  // namespace ostrel::service
