// Message boxes of the shared foundation, behind a seam.
//
// Notify() presents one box with an OK button through the current sink.
// At most one box of each kind is open at a time: while one is open, further
// reports of that kind are dropped until it closes. The default sink writes
// "<Caption>: <text>" to stderr and closes at once; it never blocks. The
// manager attaches its GUI sink with SetNoticeSink(). Thread-safe.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace ostrel::platform {

enum class NoticeKind { kError, kWarning, kInformation };

// "Error", "Warning" or "Information".
std::string_view NoticeCaption(NoticeKind kind);

class NoticeSink {
 public:
  virtual ~NoticeSink() = default;
  // Shows the box without waiting for the user; calls `closed` exactly once,
  // from any thread, when the box is gone (possibly before returning).
  virtual void Present(NoticeKind kind, const std::string& text, std::function<void()> closed) = 0;
};

// Presents the box; false when it was dropped because a box of this kind is
// open, or when the sink failed to show it.
bool Notify(NoticeKind kind, const std::string& text);

// Replaces the sink; nullptr restores the stderr sink. Boxes already open
// keep their kind blocked until they close.
void SetNoticeSink(std::shared_ptr<NoticeSink> sink);

}  // namespace ostrel::platform
