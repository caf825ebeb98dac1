// A share of the process's descriptors that one part of it may hold at once,
// so that part can never take the descriptors promised to another.
//
// DescriptorShare::Take(n) holds n more when they fit under the limit and
// says whether it did; Give(n) hands them back. SetLimit may change the limit
// at any time: what is held stays held, and a lower limit only refuses takes
// until enough has been given back. Until a limit is set there is none.
// Lock-free; every call may come from any thread.
//
// AlarmDescriptors() is the alarms' share of the open-file limit (derived by
// the collector, service/descriptor_split.h): each alarm holds what its run
// may open while it runs, and a pool thread's kept forward socket holds one
// for as long as the thread keeps it.
//
// DescriptorClaim holds n of a share for its own life (nothing when they
// did not fit: it then tests false).
#pragma once

#include <atomic>
#include <cstddef>
#include <limits>

namespace ostrel::platform {

class DescriptorShare {
 public:
  static constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();

  bool Take(std::size_t n) noexcept;
  void Give(std::size_t n) noexcept;
  void SetLimit(std::size_t limit) noexcept { limit_.store(limit); }
  std::size_t Limit() const noexcept { return limit_.load(); }
  std::size_t Held() const noexcept { return held_.load(); }

 private:
  std::atomic<std::size_t> limit_{kNoLimit};
  std::atomic<std::size_t> held_{0};
};

DescriptorShare& AlarmDescriptors();

class DescriptorClaim {
 public:
  DescriptorClaim() = default;
  DescriptorClaim(DescriptorShare& share, std::size_t n)
      : share_(share.Take(n) ? &share : nullptr), n_(n) {}
  ~DescriptorClaim() { Release(); }
  DescriptorClaim(DescriptorClaim&& other) noexcept : share_(other.share_), n_(other.n_) {
    other.share_ = nullptr;
  }
  DescriptorClaim& operator=(DescriptorClaim&& other) noexcept {
    if (this != &other) {
      Release();
      share_ = other.share_;
      n_ = other.n_;
      other.share_ = nullptr;
    }
    return *this;
  }
  DescriptorClaim(const DescriptorClaim&) = delete;
  DescriptorClaim& operator=(const DescriptorClaim&) = delete;

  explicit operator bool() const noexcept { return share_ != nullptr; }
  void Release() noexcept {
    if (share_ != nullptr) share_->Give(n_);
    share_ = nullptr;
  }

 private:
  DescriptorShare* share_ = nullptr;  // not owned; null: nothing held
  std::size_t n_ = 0;
};

}  // namespace ostrel::platform
