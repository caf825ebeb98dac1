/*
 * Keeps a list of socket descriptors under one mutex so that Cancel can shut all of them down;
 * canceled_ is never cleared once set.
 */
#include "platform/net/cancel_signal.h"

#include <sys/socket.h>

#include <algorithm>

namespace ostrel::platform {

void CancelSignal::Cancel() noexcept {
  std::lock_guard lock(mu_);
  canceled_ = true;
  // Shutdown, not close: users keep the descriptors, and only their blocked calls return.
  for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
}

bool CancelSignal::Canceled() const noexcept {
  std::lock_guard lock(mu_);
  return canceled_;
}

bool CancelSignal::Register(int fd) noexcept {
  std::lock_guard lock(mu_);
  if (canceled_) return false;
  try {
    fds_.push_back(fd);
  } catch (...) {
    return false;  // cannot be reached by a cancel: do not wait on it
  }
  return true;
}

void CancelSignal::Unregister(int fd) noexcept {
  std::lock_guard lock(mu_);
  fds_.erase(std::remove(fds_.begin(), fds_.end(), fd), fds_.end());
}

}  // namespace ostrel::platform
