// TAlarmWorkItem: the result contract shared by every alarm channel's item.
//
// Succeeded, StatusText ("Sent" or "Error") and ResultMessage (one bracketed
// text) are read by the pool's done handler after Execute. An item starts as
// not succeeded with "Error" and no text, so an item the pool refuses,
// cancels or skips never claims success; Execute marks it "Sent" when it
// begins and Fail() turns it back on any failure. Each channel item owns its
// transport from construction and frees it at the end of Execute, or with
// the item when Execute never ran. Execute lets no failure escape.
//
// A cancel of a running item fires its CancelSignal, which each channel
// hands to its transport: the network waits of the run end at once and the
// item comes back with the interruption as its failure. An item cancelled
// before it ran (waiting at a stop) carries the same interruption:
// "[Socket Error # 10004 Interrupted system call.]".
//
// A run holds descriptors only while it runs: what it may have open at once
// is taken from the alarms' share of the open-file limit
// (platform::AlarmDescriptors) when it starts and given back when it ends.
// A run that finds too few left opens nothing and fails as a connect that
// found no descriptor (10024), its text naming the open-file limit
// (platform::DescriptorShortageText). A built item holds no descriptor.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "concurrency/zo_tp_work_item.h"
#include "platform/host/descriptor_share.h"
#include "platform/net/cancel_signal.h"

namespace ostrel::alarms {

inline constexpr const char* kStatusSent = "Sent";
inline constexpr const char* kStatusError = "Error";

// The result of an alarm cancelled before it ran.
std::string InterruptedResult();

// 0 or negative: 5000 ms.
inline int AlarmTimeout(int ms) { return ms > 0 ? ms : 5000; }

// `n` descriptors of the alarms' share for a run; false when not left.
inline platform::DescriptorClaim RunDescriptors(std::size_t n) {
  return platform::DescriptorClaim(platform::AlarmDescriptors(), n);
}

// Whether a result text says a run found no descriptor.
bool NamesDescriptorShortage(std::string_view result);

class TAlarmWorkItem : public concurrency::TZoTPWorkItem {
 public:
  bool Succeeded = false;
  std::string StatusText = kStatusError;
  std::string ResultMessage;

 protected:
  void CancelRunning() noexcept override { cancel_->Cancel(); }
  void CanceledBeforeRun() noexcept override;
  const platform::CancelSignalPtr& Canceller() const { return cancel_; }

  // Start of a run: Sent until a failure says otherwise.
  void Begin() {
    Succeeded = true;
    StatusText = kStatusSent;
    ResultMessage.clear();
  }
  void Succeed(std::string text) { ResultMessage = std::move(text); }
  void Fail(std::string text) {
    Succeeded = false;
    StatusText = kStatusError;
    ResultMessage = std::move(text);
  }

 private:
  // Made with the item, before and outliving the transports it is given to.
  platform::CancelSignalPtr cancel_ = std::make_shared<platform::CancelSignal>();
};

}  // namespace ostrel::alarms
