/*
 * Rewrites WM_TRANSIENT_FOR on a mapped X11 window, so its owner can change without hiding and
 * showing it again. SetShownOwner sets Qt's transientParent first. Then, given an xcb connection
 * and a native window, it takes the owner's id or, for a dialog with no owner, the client leader
 * that ClientLeader reads. It writes that as the property, or deletes the property when there is
 * none.
 */
#include "manager/seams/shown_owner.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QWindow>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace ostrel::manager {
namespace {

// xcb allocates its replies with malloc and leaves them to the caller; Reply frees one on every
// return path.
struct FreeReply {
  void operator()(void* reply) const { std::free(reply); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

// The client leader Qt names on each of its windows (WM_CLIENT_LEADER); 0
// when there is none.
xcb_window_t ClientLeader(xcb_connection_t* c, xcb_window_t window) {
  static constexpr char kName[] = "WM_CLIENT_LEADER";
  Reply<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 1, static_cast<uint16_t>(std::strlen(kName)), kName), nullptr));
  if (!atom || atom->atom == XCB_ATOM_NONE) return 0;
  Reply<xcb_get_property_reply_t> value(xcb_get_property_reply(
      c, xcb_get_property(c, 0, window, atom->atom, XCB_ATOM_WINDOW, 0, 1), nullptr));
  // Format 32 with at least four bytes holds one window id; anything less counts as no leader.
  if (!value || value->format != 32 || xcb_get_property_value_length(value.get()) < 4) return 0;
  xcb_window_t leader = 0;
  std::memcpy(&leader, xcb_get_property_value(value.get()), sizeof leader);
  return leader;
}

}  // namespace

void SetShownOwner(QWindow& window, QWindow* owner) {
  window.setTransientParent(owner);
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr || x11->connection() == nullptr || window.handle() == nullptr) return;
  xcb_connection_t* const c = x11->connection();
  const auto id = static_cast<xcb_window_t>(window.winId());
  xcb_window_t above = 0;
  if (owner != nullptr && owner->handle() != nullptr) {
    above = static_cast<xcb_window_t>(owner->winId());
  } else if (window.type() == Qt::Dialog) {
    above = ClientLeader(c, id);
  }
  // Zero means no owner, so the property is deleted, as Qt leaves a non-dialog that it maps
  // without a parent.
  if (above != 0) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW,
                        32, 1, &above);
  } else {
    xcb_delete_property(c, id, XCB_ATOM_WM_TRANSIENT_FOR);
  }
  // Sends the buffered requests now, so the window manager sees the change at once.
  xcb_flush(c);
}

}  // namespace ostrel::manager
