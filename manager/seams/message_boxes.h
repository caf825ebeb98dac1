// Message boxes of the manager, behind a seam.
//
// Every box has one OK button, the icon and caption of its kind ("Error",
// "Warning", "Information"; a plain box has no icon and the caption
// "Ostrel"), and shows its text as plain text: texts carry host names and
// bytes from the network, never markup. Show() returns without waiting for
// the user; while a box of the same kind and text is open another is not
// shown, so a storm of one failure shows one box. ShowAndWait() returns when
// the user has closed the box (the program body, before the event loop runs).
// A Qt box belongs to the window the user is working in (DialogOwner): it
// opens over it, stays above it, and Show()'s box holds that window's input
// until it is closed. Main thread only; other threads hand their boxes to
// the main-thread inbox.
#pragma once

#include <string>
#include <string_view>

namespace ostrel::manager {

enum class BoxKind { kError, kWarning, kInformation, kPlain };

std::string_view BoxCaption(BoxKind kind);

class MessageBoxes {
 public:
  virtual ~MessageBoxes() = default;
  virtual void Show(BoxKind kind, const std::string& text) = 0;
  virtual void ShowAndWait(BoxKind kind, const std::string& text) = 0;
};

class QtMessageBoxes final : public MessageBoxes {
 public:
  void Show(BoxKind kind, const std::string& text) override;
  void ShowAndWait(BoxKind kind, const std::string& text) override;
  // How many boxes are open now.
  int OpenCount() const;
};

}  // namespace ostrel::manager
