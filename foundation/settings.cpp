#include "foundation/settings.h"

#include <mutex>

namespace ostrel::foundation {
namespace {

// Guards only the pointer swap; readers hold it for one copy of a shared_ptr.
std::mutex& PointerMutex() {
  static std::mutex m;
  return m;
}
// Serialises read-modify-write updates.
std::mutex& WriterMutex() {
  static std::mutex m;
  return m;
}
SettingsSnapshot& Current() {
  static SettingsSnapshot s = std::make_shared<const Settings>();
  return s;
}

void Swap(SettingsSnapshot next) {
  std::lock_guard<std::mutex> lock(PointerMutex());
  Current().swap(next);
  // The old snapshot is released outside any reader's view when `next` dies.
}

}  // namespace

SettingsSnapshot CurrentSettings() {
  std::lock_guard<std::mutex> lock(PointerMutex());
  return Current();
}

void UpdateSettings(const std::function<void(Settings&)>& change) {
  std::lock_guard<std::mutex> writer(WriterMutex());
  auto copy = std::make_shared<Settings>(*CurrentSettings());
  change(*copy);
  Swap(std::move(copy));
}

void PublishSettings(Settings settings) {
  std::lock_guard<std::mutex> writer(WriterMutex());
  Swap(std::make_shared<const Settings>(std::move(settings)));
}

}  // namespace ostrel::foundation
