// The options windows from the main window: made once from the menu and the
// tool bar, menus off while one is up, and an Apply reaching the running
// collector without a restart.
#include "manager/windows/options_windows.h"

#include <QAction>
#include <QLabel>
#include <QToolButton>
#include <functional>
#include <string>

#include "manager/windows/form_alarming_settings.h"
#include "manager/windows/form_menu.h"
#include "manager/windows/form_settings.h"
#include "tests/manager/options_fixture.h"
#include "tests/service/peers.h"
#include "tests/snmp/udp_probe.h"

namespace ostrel::test {
namespace {

using manager::TFormAlarmingSettings;
using manager::TFormMenu;
using manager::TFormSettings;
using snmp::test::UdpProbe;

void SendDatagram(int port, const std::string& text) {
  // One socket per datagram, sent to the loopback address and closed straight away. No reply is
  // read.
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  ::close(fd);
}

// Waits for one datagram on `probe` while the event loop keeps serving.
std::string ReceiveServing(UdpProbe& probe) {
  std::string got;
  // Polls with a zero timeout inside ServeUntil so the event loop keeps running between polls. A
  // blocking receive would hold the loop while the collector needs it to forward. Returns empty
  // text if ServeUntil gives up.
  ServeUntil([&] {
    if (auto d = probe.Receive(std::chrono::milliseconds(0))) {
      got.assign(d->bytes.begin(), d->bytes.end());
      return true;
    }
    return false;
  });
  return got;
}

class OptionsWindowsTest : public OptionsFixture {};

TEST_F(OptionsWindowsTest, AnAppliedForwardPortReachesTheRunningCollector) {
  UdpProbe first, second;
  const int listen_port = FreePort(SOCK_DGRAM);
  // InitStart=1 starts the collector when the menu is made. TCP is off, so only the free UDP port
  // listens. SysLog alarms forward to the first probe.
  LoadIni("[System]\r\nInitStart=1\r\nSysLogPort=" + std::to_string(listen_port) +
          "\r\nSysLogTCPEnable=0\r\n[SysLog Alarm]\r\nEnable=1\r\nIP=127.0.0.1\r\nPort=" +
          std::to_string(first.port()) + "\r\n");
  manager::FormMenuOptions options;
  // A 10 ms start interval and a loopback bind keep the start quick and local.
  options.InitIntervalMs = 10;
  options.BindAddress = "127.0.0.1";
  TFormMenu menu(log_.Make(), options);
  // ServeUntil returns false if the collector never reports Listening.
  ASSERT_TRUE(ServeUntil([&] { return menu.Listening(); }));

  SendDatagram(listen_port, "<13>Dec 12 10:00:00 remotehost probe: before");
  // Proves forwarding works to the first probe before any options change.
  EXPECT_NE(ReceiveServing(first).find("before"), std::string::npos);

  // The alarm options window, from the menu: made once, menus off while up.
  menu.findChild<QAction*>(QStringLiteral("ActionAlarmOptions"))->trigger();
  auto* window = menu.findChild<TFormAlarmingSettings*>();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  // The tool button stays disabled while the window made from the menu is up.
  EXPECT_FALSE(menu.findChild<QToolButton*>(QStringLiteral("ToolButtonAlarm"))->isEnabled());
  QLineEdit& port = Edit(*window, "TntEditSysLogPort");
  EXPECT_EQ(port.text().toStdString(), std::to_string(first.port()));
  port.setText(QString::number(second.port()));
  // The field is entered as a user would before OK is clicked.
  Enter(port);
  Button(*window, "TntButtonOK").click();
  EXPECT_EQ(window->StatusText().toStdString(), "Option settings saved.");

  SendDatagram(listen_port, "<13>Dec 12 10:00:01 remotehost probe: after");
  // After OK the same running collector forwards to the new port. The zero-timeout check below
  // proves the old port got nothing more.
  EXPECT_NE(ReceiveServing(second).find("after"), std::string::npos);
  EXPECT_FALSE(first.Receive(std::chrono::milliseconds(0)).has_value());

  Button(*window, "TntButtonCancel").click();
  EXPECT_FALSE(window->isVisible());
  // Cancel hides the window and re-enables the tool button. Clicking it then shows the same window
  // again, so exactly one exists.
  EXPECT_TRUE(menu.findChild<QToolButton*>(QStringLiteral("ToolButtonAlarm"))->isEnabled());
  menu.findChild<QToolButton*>(QStringLiteral("ToolButtonAlarm"))->click();
  EXPECT_EQ(menu.findChildren<TFormAlarmingSettings*>().size(), 1);
  EXPECT_TRUE(window->isVisible());
  window->close();

  // The Options window, from the tool bar, the same way.
  menu.findChild<QToolButton*>(QStringLiteral("ToolButtonGeneral"))->click();
  auto* general = menu.findChild<TFormSettings*>();
  ASSERT_NE(general, nullptr);
  EXPECT_TRUE(general->isVisible());
  EXPECT_FALSE(menu.findChild<QToolButton*>(QStringLiteral("ToolButtonGeneral"))->isEnabled());
  general->close();
  menu.findChild<QAction*>(QStringLiteral("ActionGeneralOptions"))->trigger();
  // Reopening from the menu action brings back the very window the tool bar made.
  EXPECT_EQ(&manager::FormSettingsOf(menu), general);
  EXPECT_TRUE(general->isVisible());
  // Stops the collector before the menu is destroyed.
  menu.Shutdown();
}

// A good Apply says so in the main window's status bar; a refused one
// after it leaves no such claim there, in either options window.
TEST_F(OptionsWindowsTest, ARefusedApplyLeavesNoSavedTextInTheMainWindow) {
  // InitStart=0 means no collector is started. The SNMP alarm section supplies the values the
  // alarm window loads.
  LoadIni(
      "[System]\r\nInitStart=0\r\n"
      "[SNMP Alarm]\r\nEnable=1\r\nIP=127.0.0.1\r\nTrapOID=6.1\r\n");
  TFormMenu menu(log_.Make());
  const QLabel& status = *menu.findChild<QLabel*>(QStringLiteral("StatusBarPanel0"));
  TFormSettings& general = manager::FormSettingsOf(menu);
  TFormAlarmingSettings& alarming = manager::FormAlarmingSettingsOf(menu);
  struct Case {
    QWidget* window;
    const char* field;
    const char* bad;
    const char* good;
    std::function<void()> apply;
  };
  // Each window gets a good value, then the refused 70000, then the good value again, all applied
  // through its OK handler.
  const Case cases[] = {
      {&general, "TntEditSysLogPort", "70000", "514", [&] { general.TntButtonOKClick(); }},
      {&alarming, "TntEditSNMPPort", "70000", "0", [&] { alarming.TntButtonOKClick(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.window->windowTitle().toStdString());
    c.window->show();
    Edit(*c.window, c.field).setText(QString::fromLatin1(c.good));
    c.apply();
    ASSERT_EQ(status.text().toStdString(), "Option settings saved.");
    // Clearing the boxes makes the count below measure only the refusal's message box.
    log_.boxes.clear();
    Edit(*c.window, c.field).setText(QString::fromLatin1(c.bad));
    c.apply();
    ASSERT_EQ(log_.boxes.size(), 1u) << "refused";
    // The good Apply just wrote the saved text, so this passes only if the refused Apply replaced
    // or cleared it.
    EXPECT_NE(status.text().toStdString(), "Option settings saved.");
    Edit(*c.window, c.field).setText(QString::fromLatin1(c.good));
    c.apply();
    EXPECT_EQ(status.text().toStdString(), "Option settings saved.");
    c.window->close();
  }
  // Stops the menu before it is destroyed.
  menu.Shutdown();
}

}  // namespace
}  // namespace ostrel::test
