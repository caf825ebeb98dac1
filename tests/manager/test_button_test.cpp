// The Test button of the alarm options window, as a user presses it in the
// manager: the dispatch's empty-message box and the page's own check come
// first; then the values on screen reach the real server of each channel
// and the outcome shows in the window's status bar and Response box, while
// the main thread keeps serving rows and timers during the send and holds a
// user's click back until the send has ended.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <qpa/qwindowsysteminterface.h>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QWindow>
#include <atomic>
#include <fstream>

#include "manager/windows/form_alarming_settings.h"
#include "manager/windows/form_menu.h"
#include "manager/windows/options_windows.h"
#include "tests/alarms/udp_receiver.h"
#include "tests/inet/support/peer_process.h"
#include "tests/inet/support/scripted_server.h"
#include "tests/items/smsc_peer.h"
#include "tests/manager/manager_support.h"
#include "tests/snmp/snmptrapd_peer.h"

namespace ostrel::manager {
namespace {

namespace t = ostrel::testing;
using items_test::SmscPeer;

QString Q(const std::string& s) { return QString::fromStdString(s); }

class TestButton : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(folder_.path() / "conf" / "SysInit.ini")
        << "[System]\r\nInitStart=1\r\nSysLogUDPEnable=1\r\nSysLogPort=0\r\n"
        << "SysLogTCPEnable=0\r\n";
    FormMenuOptions options;
    options.InitIntervalMs = 10;
    options.BindAddress = "127.0.0.1";
    menu_ = std::make_unique<TFormMenu>(seams_.Make(), options);
    ASSERT_TRUE(test::ServeUntil([&] { return !menu_->InitPending(); }));
    window_ = &FormAlarmingSettingsOf(*menu_);
    menu_->ShowChildWindow(*window_);
  }
  void TearDown() override {
    menu_->Shutdown();
    menu_.reset();
  }

  template <typename W>
  W* Get(const char* name) {
    W* w = window_->findChild<W*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  void Set(const char* name, const std::string& text) {
    if (auto* line = window_->findChild<QLineEdit*>(QString::fromLatin1(name))) {
      line->setText(Q(text));
    } else if (auto* memo = window_->findChild<QPlainTextEdit*>(QString::fromLatin1(name))) {
      memo->setPlainText(Q(text));
    } else if (auto* list = window_->findChild<QComboBox*>(QString::fromLatin1(name))) {
      list->setCurrentText(Q(text));
    } else {
      ADD_FAILURE() << "no control " << name;
    }
  }
  void Tick(const char* name, bool on) { Get<QCheckBox>(name)->setChecked(on); }
  // Selects the page, ticks its Enable box and presses Test.
  std::string Press(AlarmPage page, const char* enable) {
    Get<QTabWidget>("TntPageControl")->setCurrentIndex(page);
    Tick(enable, true);
    QPushButton* test = Get<QPushButton>("TntButtonTest");
    EXPECT_TRUE(test->isEnabled());
    test->click();
    return window_->StatusText().toStdString();
  }

  test::CollectorFolder folder_;
  test::SeamLog seams_;
  std::unique_ptr<TFormMenu> menu_;
  TFormAlarmingSettings* window_ = nullptr;
};

TEST_F(TestButton, EmptyMessageOrAFailedCheckSendsNothing) {
  struct Case {
    AlarmPage page;
    const char* enable;
    const char* message;
    std::string name;
  } cases[] = {
      {kPageSmtp, "CheckBoxSMTP", "TntMemoSMTPMessage", "Message"},
      {kPageSms, "CheckBoxSMS", "TntMemoSMSMessage", "Message"},
      {kPageHttpSms, "CheckBoxHTTPSMS", "TntEditHTTPSMSMESSAGE", "$MESSAGE"},
      {kPageSysLog, "CheckBoxSysLog", "TntMemoSysLogMessage", "Message"},
      {kPageSnmp, "CheckBoxSNMP", "TntEditSNMPTrapOID", "Trap OID"},
      {kPageSnpp, "CheckBoxSNPP", "TntMemoSNPPMessage", "Message"},
  };
  window_->ShowWindowStatus(QStringLiteral("before"));
  for (const Case& c : cases) {
    seams_.boxes.clear();
    Set(c.message, "");
    EXPECT_EQ(Press(c.page, c.enable), "before") << c.name;
    ASSERT_EQ(seams_.boxes.size(), 1u) << c.name;
    EXPECT_EQ(seams_.boxes[0],
              (test::Box{BoxKind::kInformation,
                         c.name + " is empty. Please input this field for testing connection."}));
    EXPECT_EQ(window_->focusWidget(), window_->findChild<QWidget*>(c.message)) << c.name;
  }
  // With a message, the page's own check speaks first.
  seams_.boxes.clear();
  Set("TntMemoSMTPMessage", "hello");
  Set("TntEditSMTPHost", "");
  EXPECT_EQ(Press(kPageSmtp, "CheckBoxSMTP"), "before");
  ASSERT_EQ(seams_.boxes.size(), 1u);
  EXPECT_EQ(seams_.boxes[0].text, "SMTP IP/Address field is empty.");
}

TEST_F(TestButton, EachChannelReachesItsServerWithTheValuesOnScreen) {
  const std::string dir = t::MakeTempDir();
  // E-mail.
  t::PeerProcess smtp({"/usr/bin/python3", t::SourceDir() + "/tests/peers/smtp/smtp_peer.py",
                       "--out", dir + "/mail"});
  Set("TntEditSMTPHost", "127.0.0.1");
  Set("TntEditSMTPPort", std::to_string(smtp.Port()));
  Set("TntEditEmailAddress", "ops@x.test");
  Set("TntEditSMTPFromAddress", "ostrel@x.test");
  Set("TntMemoSMTPMessage", "test mail");
  EXPECT_EQ(Press(kPageSmtp, "CheckBoxSMTP"), "SMTP Message has been sent already.");
  auto mail = t::WaitForLines(dir + "/mail", 1);
  ASSERT_EQ(mail.size(), 1u);
  EXPECT_EQ(t::DecodeRecord(mail[0])[1], "ops@x.test");

  // SMS over SMPP.
  SmscPeer smsc;
  Set("TntEditSMSHost", "127.0.0.1");
  Set("TntEditSMSPort", std::to_string(smsc.port()));
  Set("TntEditSMSSendingPhone", "447700900123");
  Set("EditSMSSystemType", "ALRM");
  Set("TntEditSMSOA", "4470");
  Set("TntMemoSMSMessage", "test sms");
  EXPECT_EQ(Press(kPageSms, "CheckBoxSMS"), "SMS Message has been sent already.");
  ASSERT_TRUE(smsc.WaitFor("close"));
  EXPECT_EQ(SmscPeer::Field(smsc.First("bind_transmitter"), "system_type"), "ALRM");
  EXPECT_EQ(SmscPeer::Field(smsc.First("submit_sm"), "message"), "test sms");

  // SMS over HTTP: the reply replaces the Response box; a refusal leaves it.
  std::ofstream(dir + "/big", std::ios::binary) << std::string(100 * 1024, 'r');
  t::PeerProcess http({"/usr/bin/python3", t::SourceDir() + "/tests/peers/http/http_peer.py",
                       "--out", dir + "/http", "--serve", "/big=" + dir + "/big"});
  const std::string gw = "127.0.0.1:" + std::to_string(http.Port());
  Set("TntComboBoxHTTPSMSMethod", "Get");
  Set("TntEditHTTPSMSHost", gw + "/sms?to=$MSISDN&text=$MESSAGE");
  Set("TntEditHTTPSMSMSISDNValue", "+61 400");
  Set("TntEditHTTPSMSMESSAGE", "Hi there!");
  EXPECT_EQ(Press(kPageHttpSms, "CheckBoxHTTPSMS"), "HTTP-SMS Message has been sent already.");
  auto* response = Get<QPlainTextEdit>("TntMemoResponse");
  EXPECT_EQ(response->toPlainText(), "OK");
  Set("TntEditHTTPSMSHost", gw + "/status/404");
  EXPECT_EQ(Press(kPageHttpSms, "CheckBoxHTTPSMS"), "HTTP-SMS Error : HTTP/1.1 404 Not Found");
  EXPECT_EQ(response->toPlainText(), "OK");
  Set("TntEditHTTPSMSHost", gw + "/big");
  EXPECT_EQ(Press(kPageHttpSms, "CheckBoxHTTPSMS"), "HTTP-SMS Message has been sent already.");
  EXPECT_EQ(response->toPlainText().size(), 64 * 1024);
  auto requests = t::WaitForLines(dir + "/http", 1);
  EXPECT_EQ(t::DecodeRecord(requests[0])[2], "to=%2B61+400&text=Hi+there%21");

  // Syslog forwarding, facility and severity from the lists.
  t::UdpReceiver receiver;
  Set("TntEditSysLogHost", "127.0.0.1");
  Set("TntEditSysLogPort", std::to_string(receiver.Port()));
  Set("TntComboBoxSysLogFacility", "UUCP");
  Set("TntComboBoxSysLogSeverity", "Debug");
  Set("TntMemoSysLogMessage", "a:b");
  EXPECT_EQ(Press(kPageSysLog, "CheckBoxSysLog"), "SysLog Message has been sent already.");
  const std::string datagram = receiver.WaitFor(" :a:b");
  EXPECT_EQ(datagram.rfind("<71>", 0), 0u) << datagram;

  // SNMP trap, version 2c with the community of the list.
  snmp::test::SnmptrapdPeer trapd("authCommunity log alarmers\n");
  Set("TntEditSNMPHost", "127.0.0.1");
  Set("TntEditSNMPPort", "0");
  Set("TntEditSNMPTrapPort", std::to_string(trapd.port()));
  Set("TntComboBoxSNMPVersion", "2c");
  Set("TntComboBoxSNMPTrapCommunity", "alarmers");
  Set("TntEditSNMPTrapOID", "1.3.6.1.4.1.57207.17");
  EXPECT_EQ(Press(kPageSnmp, "CheckBoxSNMP"), "SNMP Message has been sent already.");
  EXPECT_TRUE(trapd.WaitForLine([](const std::string& l) {
    return l.rfind("TRAP|1|alarmers|", 0) == 0 && l.find("57207.17") != std::string::npos;
  }));

  // Pager.
  t::PeerProcess snpp({"/usr/bin/perl", t::SourceDir() + "/tests/peers/snpp/snpp_peer.pl", "--out",
                       dir + "/pages"});
  Set("TntEditSNPPHost", "127.0.0.1");
  Set("TntEditSNPPPort", std::to_string(snpp.Port()));
  Set("TntEditSNPPPagerID", "5550199");
  Set("TntMemoSNPPMessage", "test page");
  EXPECT_EQ(Press(kPageSnpp, "CheckBoxSNPP"), "SNPP Pager Message has been sent already.");
  auto pages = t::WaitForLines(dir + "/pages", 1);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(t::DecodeRecord(pages[0]), (std::vector<std::string>{"5550199", "test page"}));

  EXPECT_TRUE(seams_.boxes.empty());
}

// Sends one syslog datagram to the manager's listener.
void SendToManager(int port, const std::string& text) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  ::close(fd);
}

TEST_F(TestButton, WindowKeepsServingWhileTheServerHoldsItsAnswer) {
  const int listener = menu_->Collector().IdSyslogServer.BoundPort();
  ASSERT_GT(listener, 0);
  std::atomic<bool> row_seen{false}, timer_seen{false};
  std::string status_meanwhile;
  menu_->OnInboxBatch = [&](InboxBatch& b) {
    if (!b.Rows.empty()) row_seen = true;
  };
  // The pager server greets only once the manager has taken a received row
  // and run a timer on its main thread, both during the test.
  t::ScriptedServer held([&](t::ScriptedServer::Conn& c) {
    SendToManager(listener, "<13>Dec 12 14:03:01 peer held: while testing");
    for (int i = 0; i < 2000 && !(row_seen && timer_seen); ++i) ::usleep(5000);
    c.Send(row_seen && timer_seen ? "220 ready\r\n" : "421 main thread blocked\r\n");
    for (std::optional<std::string> line; (line = c.ReadLine());) {
      c.Send(*line == "QUIT" ? "221 bye\r\n" : "250 OK\r\n");
    }
  });
  QTimer::singleShot(50, window_, [&] {
    status_meanwhile = window_->StatusText().toStdString();
    timer_seen = true;
  });
  Set("TntEditSNPPHost", "127.0.0.1");
  Set("TntEditSNPPPort", std::to_string(held.Port()));
  Set("TntEditSNPPPagerID", "5550199");
  Set("TntMemoSNPPMessage", "held page");
  EXPECT_EQ(Press(kPageSnpp, "CheckBoxSNPP"), "SNPP Pager Message has been sent already.");
  EXPECT_EQ(status_meanwhile, "SNPP Pager Message is sending out...");
  EXPECT_TRUE(row_seen);
}

// A left click at the widget's centre, queued by the window system as a
// user's click is: delivered only when the main thread takes input events.
void QueueUserClick(QWidget& widget) {
  QWindow* window = widget.window()->windowHandle();
  ASSERT_NE(window, nullptr);
  const QPoint centre = widget.rect().center();
  const QPointF local = widget.mapTo(widget.window(), centre);
  const QPointF global = widget.mapToGlobal(centre);
  using Queued = QWindowSystemInterface::AsynchronousDelivery;
  QWindowSystemInterface::handleMouseEvent<Queued>(window, local, global, Qt::LeftButton,
                                                   Qt::LeftButton, QEvent::MouseButtonPress);
  QWindowSystemInterface::handleMouseEvent<Queued>(window, local, global, Qt::NoButton,
                                                   Qt::LeftButton, QEvent::MouseButtonRelease);
}

TEST_F(TestButton, ClickOnTestDuringASendWaitsUntilTheSendHasEnded) {
  std::atomic<bool> clicked{false}, went_round{false};
  std::atomic<int> scripts{0};
  // The first page is answered only once the click has been queued and the
  // main thread has served its events again.
  t::ScriptedServer held([&](t::ScriptedServer::Conn& c) {
    if (scripts.fetch_add(1) == 0) {
      for (int i = 0; i < 2000 && !went_round; ++i) ::usleep(5000);
    }
    c.Send("220 ready\r\n");
    for (std::optional<std::string> line; (line = c.ReadLine());) {
      c.Send(*line == "QUIT" ? "221 bye\r\n" : "250 OK\r\n");
    }
  });
  Set("TntEditSNPPHost", "127.0.0.1");
  Set("TntEditSNPPPort", std::to_string(held.Port()));
  Set("TntEditSNPPPagerID", "5550199");
  Set("TntMemoSNPPMessage", "held page");
  Get<QTabWidget>("TntPageControl")->setCurrentIndex(kPageSnpp);
  Tick("CheckBoxSNPP", true);
  QPushButton* test = Get<QPushButton>("TntButtonTest");
  ASSERT_TRUE(test::ServeUntil([&] { return window_->isVisible() && test->isVisible(); }));
  // Timers run only during the send's wait from here on.
  QTimer::singleShot(20, window_, [&] {
    QueueUserClick(*test);
    clicked = true;
    QTimer::singleShot(50, window_, [&] { went_round = true; });
  });

  EXPECT_EQ(Press(kPageSnpp, "CheckBoxSNPP"), "SNPP Pager Message has been sent already.");
  EXPECT_TRUE(clicked);
  EXPECT_TRUE(went_round);
  EXPECT_EQ(held.Connections(), 1);  // the click started no send inside this one

  // Held back, not lost: taken after the send, it runs the next test.
  window_->ShowWindowStatus(QStringLiteral("after"));
  ASSERT_TRUE(test::ServeUntil([&] {
    return window_->StatusText() == QStringLiteral("SNPP Pager Message has been sent already.");
  }));
  EXPECT_EQ(held.Connections(), 2);
}

}  // namespace
}  // namespace ostrel::manager
