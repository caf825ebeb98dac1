// Posted window messages: the value types shared by the message-window layer.
//
// A message names its target window (0 for a message of the thread itself, such as
// the thread's quit), a message number, two integers and an optional owned payload.
// The payload belongs to the message: it is freed with the message when the message
// is dispatched and the window procedure did not take it, when the message is dropped
// because its window or its thread went away, and when a post fails.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

namespace ostrel::platform {

// Window handle: the creating process id in the high 32 bits and a per-process serial
// in the low 32 bits, so a handle never names a window of another process. 0 is none.
using WindowHandle = std::uint64_t;

inline constexpr WindowHandle kNoWindow = 0;

// Message numbers with a fixed meaning in this layer; the same values as the classic
// window messages, so code that compares them reads naturally.
inline constexpr std::uint32_t kMsgQuit = 18;       // retrieval answers 0; never dispatched
inline constexpr std::uint32_t kMsgTimer = 0x0113;  // wparam = timer id
inline constexpr std::uint32_t kMsgUser = 1024;     // first number free for users

// Time-out value meaning "no deadline".
inline constexpr std::uint32_t kInfiniteWait = 0xFFFFFFFFu;

// Base of owned payloads. Derive from it, or use Payload<T> for a plain value.
class MessagePayload {
 public:
  virtual ~MessagePayload() = default;
};

template <typename T>
class Payload : public MessagePayload {
 public:
  template <typename... Args>
  explicit Payload(Args&&... args) : value(std::forward<Args>(args)...) {}
  T value;
};

using PayloadPtr = std::unique_ptr<MessagePayload>;

template <typename T, typename... Args>
PayloadPtr MakePayload(Args&&... args) {
  return std::make_unique<Payload<T>>(std::forward<Args>(args)...);
}

struct WindowMessage {
  WindowHandle window = kNoWindow;
  std::uint32_t message = 0;
  std::uintptr_t wparam = 0;
  std::intptr_t lparam = 0;
  PayloadPtr payload;  // may be empty

  // The payload's value when it is a Payload<T>, else nullptr.
  template <typename T>
  T* PayloadAs() const {
    auto* typed = dynamic_cast<Payload<T>*>(payload.get());
    return typed ? &typed->value : nullptr;
  }
};

// Window procedure: runs on the window's thread while that thread dispatches. It may
// move the payload out of the message to keep it; its result is the dispatch result.
using WindowProc = std::function<std::intptr_t(WindowMessage& msg)>;

}  // namespace ostrel::platform
