// WindowTestSends: the Test button of the alarm options window.
//
// Send(window, page) takes the active page's test message control; when its
// text is empty it shows "<name> is empty. Please input this field for
// testing connection." as an information box and puts the focus on it.
// Otherwise it runs the page's check (the window's own messages, page and
// focus) and, when that passes, reads the page's controls as they stand and
// runs the channel's test (ChannelTestSends) off the main thread, which
// meanwhile waits without taking user input (a press on Test meanwhile runs
// its own test once this one has ended, never inside it). Status texts go to
// panel 0 of the window's status bar as they come; the HTTP gateway's reply
// replaces the Response box (plain text; bytes read as UTF-8 when valid, else
// Windows-1252), and a failed HTTP test leaves it as it was. Main thread.
#pragma once

#include "manager/network/channel_test_sends.h"
#include "manager/seams/message_boxes.h"
#include "manager/windows/form_alarming_settings.h"

namespace ostrel::manager {

class WindowTestSends final : public AlarmTestSends {
 public:
  explicit WindowTestSends(MessageBoxes& boxes) : boxes_(boxes) {}
  void Send(TFormAlarmingSettings& window, AlarmPage page) override;

 private:
  MessageBoxes& boxes_;
  ChannelTestSends sends_;
};

}  // namespace ostrel::manager
