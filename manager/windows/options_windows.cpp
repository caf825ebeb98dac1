/*
 * Finds or creates the main window's options windows and hands each an OptionsHost whose callbacks
 * capture the menu by reference. The alarming window also gets its test sender, but only on the
 * call that creates it.
 */
#include "manager/windows/options_windows.h"

#include "manager/windows/form_alarming_settings.h"
#include "manager/windows/form_menu.h"
#include "manager/windows/form_settings.h"
#include "manager/windows/window_test_sends.h"

namespace ostrel::manager {
namespace {

OptionsHost HostOf(TFormMenu& menu) {
  OptionsHost host;
  host.seams = &menu.Seams();
  host.ShowStatus = [&menu](const QString& text) { menu.ShowStatus(text); };
  host.Closed = [&menu] { menu.ChildWindowClosed(); };
  host.MainWindowSize = [&menu] {
    // A maximised window reports its normal geometry, so the size handed to SaveConfig is the one
    // the window returns to.
    const QRect g = menu.isMaximized() ? menu.normalGeometry() : menu.geometry();
    return foundation::WindowSize{g.width(), g.height()};
  };
  return host;
}

template <typename Window>
Window& MadeOnce(TFormMenu& menu) {
  if (auto* w = menu.findChild<Window*>(QString(), Qt::FindDirectChildrenOnly)) return *w;
  return *new Window(HostOf(menu), &menu);  // owned by the main window
}

}  // namespace

TFormSettings& FormSettingsOf(TFormMenu& menu) { return MadeOnce<TFormSettings>(menu); }

TFormAlarmingSettings& FormAlarmingSettingsOf(TFormMenu& menu) {
  // The lookup runs before MadeOnce, so a test sender is attached only when the window is new,
  // never again on later calls.
  const bool made = menu.findChild<TFormAlarmingSettings*>(QString(), Qt::FindDirectChildrenOnly);
  TFormAlarmingSettings& window = MadeOnce<TFormAlarmingSettings>(menu);
  if (!made) window.SetTestSends(std::make_unique<WindowTestSends>(*menu.Seams().boxes));
  return window;
}

}  // namespace ostrel::manager
