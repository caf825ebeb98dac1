#include "platform/msgwin/window_registry.h"

#include <unistd.h>

#include <mutex>
#include <utility>

namespace ostrel::platform::msgwin_detail {

WindowRegistry& WindowRegistry::Instance() {
  // Never destroyed: windows may be posted to while the process ends.
  static WindowRegistry* const registry = new WindowRegistry();
  return *registry;
}

std::shared_ptr<WindowRecord> WindowRegistry::Add(std::shared_ptr<ThreadQueue> queue,
                                                  WindowProc proc) {
  auto record = std::make_shared<WindowRecord>();
  record->queue = std::move(queue);
  record->proc = std::make_shared<const WindowProc>(std::move(proc));
  const auto pid = static_cast<WindowHandle>(static_cast<std::uint32_t>(::getpid()));
  std::unique_lock lock(mu_);
  WindowHandle handle;
  do {
    ++last_serial_;
    if (last_serial_ == 0) ++last_serial_;  // serial 0 would let pid 0 make handle 0
    handle = (pid << 32) | last_serial_;
  } while (windows_.count(handle) != 0);
  // Joined to its queue before anyone can find it, so a post that finds it is accepted.
  if (!record->queue->AddWindow(handle)) return nullptr;
  record->handle = handle;
  windows_.emplace(handle, record);
  return record;
}

std::shared_ptr<WindowRecord> WindowRegistry::Find(WindowHandle handle) const {
  std::shared_lock lock(mu_);
  auto it = windows_.find(handle);
  return it == windows_.end() ? nullptr : it->second;
}

std::shared_ptr<WindowRecord> WindowRegistry::Remove(WindowHandle handle) {
  std::unique_lock lock(mu_);
  auto it = windows_.find(handle);
  if (it == windows_.end()) return nullptr;
  auto record = std::move(it->second);
  windows_.erase(it);
  return record;
}

}  // namespace ostrel::platform::msgwin_detail
