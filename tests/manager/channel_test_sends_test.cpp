// The six test sends against real servers on loopback, each run as the
// window runs it: the network part on its own thread, the main thread
// serving its messages meanwhile and showing the status texts as they come.
#include "manager/network/channel_test_sends.h"

#include <chrono>
#include <fstream>

#include "manager/collector/message_pump.h"
#include "manager/network/off_thread.h"
#include "smpp/smsc_relay_smpp.h"
#include "tests/alarms/udp_receiver.h"
#include "tests/inet/support/peer_process.h"
#include "tests/inet/support/scripted_server.h"
#include "tests/inet/support/tinyproxy.h"
#include "tests/items/smsc_peer.h"
#include "tests/manager/manager_support.h"
#include "tests/snmp/snmptrapd_peer.h"

namespace ostrel::manager {
namespace {

namespace t = ostrel::testing;
using items_test::SmscPeer;

// Every send routine takes its numbers, ports included, as strings, the way they are typed in a
// box. This helper builds those strings.
std::string Text(int n) { return std::to_string(n); }

// All tests in a fixture instance share one ChannelTestSends. Relay state left by one Run is
// therefore still there for the next Run in the same test, which the SMS cases depend on when they
// check that the relay is idle after each send.
class TestSends : public ::testing::Test {
 protected:
  // One test as the window runs it; the statuses it said on the way are kept.
  template <typename Values>
  TestReport Run(TestReport (ChannelTestSends::*test)(const Values&, const StatusSink&),
                 const Values& values) {
    // The list is cleared on every call, so Statuses() holds only what the latest Run reported.
    statuses_.clear();
    TestReport report;
    // The send runs inside RunOffMainThread, and the status sink it receives is called from that
    // side. Each text is handed to PostToWaitingThread rather than pushed directly, so only the
    // waiting main thread appends to statuses_. This keeps the main-thread-only rule on that
    // field.
    RunOffMainThread([&] {
      // This calls the chosen member of sends_ through the pointer to member, so one helper serves
      // all six test routines.
      report = (sends_.*test)(values, [this](const std::string& text) {
        PostToWaitingThread([this, text] { statuses_.push_back(text); });
      });
    });
    // The lambda captured report by reference and filled it in. It is read only once
    // RunOffMainThread has returned.
    return report;
  }
  const std::vector<std::string>& Statuses() const { return statuses_; }

  // Any exception that surfaces while the pump serves messages becomes a failure of the current
  // test, carrying the exception's text.
  MessagePump pump_{[](const std::exception& e) { ADD_FAILURE() << e.what(); }};
  ChannelTestSends sends_;
  std::vector<std::string> statuses_;  // main thread only
};

// ---- SMTP ----

struct SmtpPeer {
  SmtpPeer()
      : dir(t::MakeTempDir()),
        peer({"/usr/bin/python3", t::SourceDir() + "/tests/peers/smtp/smtp_peer.py", "--out",
              dir + "/mail", "--user", "alarm", "--password", "s3cret", "--refuse",
              "refused@x.test"}) {}
  // Waits until the output file holds n lines. Each line is one mail record, to be split with
  // DecodeRecord.
  std::vector<std::string> Mail(size_t n) { return t::WaitForLines(dir + "/mail", n); }
  std::string dir;
  t::PeerProcess peer;
};

SmtpTestValues SmtpValues(int port) {
  SmtpTestValues v;
  v.host = "http://127.0.0.1";
  v.port = Text(port);
  // There are two recipients separated by a comma and a space. The record at index 1 shows them
  // rejoined without the space.
  v.email_address = "ops@x.test, duty@x.test";
  v.mail_agent = "OstrelTest";
  v.from_address = "ostrel@x.test";
  v.authentication = true;
  v.username = "alarm";
  v.password = "s3cret";
  v.timeout = "5000";
  v.read_timeout = "5000";
  // The message mixes a bare LF with a CR LF, and one line starts with a dot. The first test
  // expects every line to end in CR LF after delivery and the dotted line to arrive unchanged.
  v.message = "first line\n.starts with a dot\r\nlast";
  return v;
}

TEST_F(TestSends, SmtpMailArrivesWithEnvelopeHeadersAndStuffedDots) {
  SmtpPeer server;
  SmtpTestValues v = SmtpValues(server.peer.Port());
  TestReport r = Run(&ChannelTestSends::TestSMTP, v);
  EXPECT_EQ(r.status, "SMTP Message has been sent already.");
  // SMTP fills in no reply text, so the optional response stays empty.
  EXPECT_FALSE(r.response);
  EXPECT_EQ(Statuses(), std::vector<std::string>{"SMTP Message is sending out..."});
  // A fresh client: credentials unticked since are not sent.
  v.authentication = false;
  // This second send goes through the same sends_ as the first. Record 1 then shows that no login
  // took place.
  EXPECT_EQ(Run(&ChannelTestSends::TestSMTP, v).status, "SMTP Message has been sent already.");

  auto mail = server.Mail(2);
  ASSERT_EQ(mail.size(), 2u);
  // Each record has five fields. The test reads 0 as the envelope sender, 1 as the recipients, 2
  // as the logged-in user and 4 as the data; field 3 is not checked.
  auto first = t::DecodeRecord(mail[0]);
  ASSERT_EQ(first.size(), 5u);
  EXPECT_EQ(first[0], "ostrel@x.test");
  EXPECT_EQ(first[1], "ops@x.test,duty@x.test");
  EXPECT_EQ(first[2], "alarm");
  const std::string& data = first[4];
  EXPECT_NE(data.find("Subject: Alarming Message\r\n"), std::string::npos) << data;
  EXPECT_NE(data.find("Reply-To: ostrel@x.test\r\n"), std::string::npos);
  EXPECT_NE(data.find("X-Mailer: OstrelTest\r\n"), std::string::npos);
  // The server takes the doubled dot off again: the line arrives as typed.
  EXPECT_NE(data.find("\r\n\r\nfirst line\r\n.starts with a dot\r\nlast\r\n"), std::string::npos)
      << data;
  // An empty user field in the second mail means no authentication was done once the box was
  // unticked.
  EXPECT_EQ(t::DecodeRecord(mail[1])[2], "");
}

// Each case is checked by prefix, since rfind at 0 only matches at the start of the status. The
// connected flag says whether "is sending out" should have been reported, because that status
// appears only once a connection is made.
TEST_F(TestSends, SmtpFailuresNameTheirStep) {
  SmtpPeer server;
  // Nothing listens on this port, so the connection is refused. The expected text still uses the
  // code 10061.
  const int closed = t::PickFreePort();
  // This server accepts the connection but never sends a greeting, so only the read time-out can
  // end the exchange. The 10000 ms drain outlasts the 300 ms read time-out set for that case.
  t::ScriptedServer silent([](t::ScriptedServer::Conn& c) { c.DrainUntilClosed(10000); });
  struct Case {
    std::string name;
    std::function<void(SmtpTestValues&)> change;
    std::string status;
    bool connected;
  } cases[] = {
      {"wrong password", [](SmtpTestValues& v) { v.password = "wrong"; },
       "SMTP Authentication Error : 5.7.8 Authentication credentials invalid", true},
      {"refused recipient", [](SmtpTestValues& v) { v.email_address = "refused@x.test"; },
       "SMTP Error : 5.1.1 Recipient refused", true},
      {"closed port", [&](SmtpTestValues& v) { v.port = Text(closed); },
       "SMTP Error : Socket Error # 10061", false},
      {"never greets, read time-out from its box",
       [&](SmtpTestValues& v) {
         // Only the read time-out is lowered; the connect time-out stays at 5000 ms. The expected
         // "Read timed out." therefore has to come from waiting for the greeting.
         v.port = Text(silent.Port());
         v.read_timeout = "300";
       },
       "SMTP Error : Read timed out.", false},
      {"port not a number", [](SmtpTestValues& v) { v.port = "25x"; },
       "SMTP Error : '25x' is not a valid integer value.", false},
  };
  for (const Case& c : cases) {
    // Each case starts again from the valid values, so one change cannot leak into the next case.
    SmtpTestValues v = SmtpValues(server.peer.Port());
    c.change(v);
    TestReport r = Run(&ChannelTestSends::TestSMTP, v);
    EXPECT_EQ(r.status.rfind(c.status, 0), 0u) << c.name << ": " << r.status;
    EXPECT_EQ(Statuses().size(), c.connected ? 1u : 0u) << c.name;
  }
}

// ---- SMS over SMPP ----

SmsTestValues SmsValues(int port) {
  // Every field is a string, as typed. From the checks further down: username and password become
  // system_id and password in the bind, oa becomes both address_range and source_addr, and
  // orig_ton/orig_npi become source_addr_ton/npi in submit_sm.
  SmsTestValues v;
  v.host = "127.0.0.1";
  v.port = Text(port);
  v.phone = "447700900123";
  v.timeout = "5000";
  v.authentication = true;
  v.username = "ostrel";
  v.password = "secret";
  v.version = "52";
  v.system_type = "TCP";
  v.ton = "1";
  v.npi = "1";
  v.oa = "4470";
  v.dest_ton = "1";
  v.dest_npi = "1";
  v.orig_ton = "5";
  v.orig_npi = "0";
  v.message = "disk full";
  return v;
}

TEST_F(TestSends, SmsBindsSubmitsAndLeavesTheRelayIdle) {
  SmscPeer smsc;
  ASSERT_GT(smsc.port(), 0);
  TestReport r = Run(&ChannelTestSends::TestSMS, SmsValues(smsc.port()));
  EXPECT_EQ(r.status, "SMS Message has been sent already.");
  // The relay reports "connected" as a second status, after the window's own "is sending out"
  // text.
  EXPECT_EQ(Statuses(), (std::vector<std::string>{"SMS Message is sending out...", "connected"}));
  // Once a send ends, successful or not, the relay is back in its idle state and ready for the
  // next test.
  EXPECT_EQ(sends_.Relay().State(), smpp::kRelayIdle);
  // Waiting for the close means the peer has logged every PDU before the fields below are read.
  ASSERT_TRUE(smsc.WaitFor("close"));
  const std::string bind = smsc.First("bind_transmitter");
  EXPECT_EQ(SmscPeer::Field(bind, "system_id"), "ostrel");
  EXPECT_EQ(SmscPeer::Field(bind, "password"), "secret");
  EXPECT_EQ(SmscPeer::Field(bind, "system_type"), "TCP");
  EXPECT_EQ(SmscPeer::Field(bind, "interface_version"), "52");
  EXPECT_EQ(SmscPeer::Field(bind, "addr_ton"), "1");
  EXPECT_EQ(SmscPeer::Field(bind, "address_range"), "4470");
  const std::string submit = smsc.First("submit_sm");
  EXPECT_EQ(SmscPeer::Field(submit, "destination_addr"), "447700900123");
  EXPECT_EQ(SmscPeer::Field(submit, "source_addr"), "4470");
  EXPECT_EQ(SmscPeer::Field(submit, "source_addr_ton"), "5");
  EXPECT_EQ(SmscPeer::Field(submit, "source_addr_npi"), "0");
  // registered_delivery goes out as 1 even though no box sets it.
  EXPECT_EQ(SmscPeer::Field(submit, "registered_delivery"), "1");
  EXPECT_EQ(SmscPeer::Field(submit, "message"), "disk full");
  // A successful send ends with exactly one unbind.
  EXPECT_EQ(smsc.Count("unbind"), 1);
}

TEST_F(TestSends, SmsBindsWithoutCredentialsWhileAuthenticationIsUnticked) {
  SmscPeer smsc;
  SmsTestValues v = SmsValues(smsc.port());
  v.authentication = false;
  EXPECT_EQ(Run(&ChannelTestSends::TestSMS, v).status, "SMS Message has been sent already.");
  ASSERT_TRUE(smsc.WaitFor("bind_transmitter"));
  // With authentication unticked, the bind still goes out, but with an empty system_id and an
  // empty password.
  EXPECT_EQ(SmscPeer::Field(smsc.First("bind_transmitter"), "system_id"), "");
  EXPECT_EQ(SmscPeer::Field(smsc.First("bind_transmitter"), "password"), "");
}

// Each typed number is reduced modulo 256. For example, 257 becomes 1, 518 (512 + 6) becomes 6,
// 265 becomes 9, and -253 + 256 becomes 3.
TEST_F(TestSends, SmsNumbersGoOutAsTheirLowEightBits) {
  SmscPeer smsc;
  SmsTestValues v = SmsValues(smsc.port());
  // Distinct results, so a number landing in another field shows too.
  struct Case {
    // Each case points into v, so the loop below writes the typed value straight into the values
    // the send reads.
    std::string* box;
    std::string typed;
    std::string pdu, field, sent;
  } cases[] = {
      {&v.version, "257", "bind_transmitter", "interface_version", "1"},
      {&v.ton, "258", "bind_transmitter", "addr_ton", "2"},
      {&v.npi, "-253", "bind_transmitter", "addr_npi", "3"},
      {&v.dest_ton, "260", "submit_sm", "dest_addr_ton", "4"},
      {&v.dest_npi, "265", "submit_sm", "dest_addr_npi", "9"},
      {&v.orig_ton, "261", "submit_sm", "source_addr_ton", "5"},
      {&v.orig_npi, "518", "submit_sm", "source_addr_npi", "6"},
  };
  for (const Case& c : cases) *c.box = c.typed;
  EXPECT_EQ(Run(&ChannelTestSends::TestSMS, v).status, "SMS Message has been sent already.");
  // The peer must have seen the close before its log is read, so that both the bind and submit_sm
  // are in it.
  ASSERT_TRUE(smsc.WaitFor("close"));
  for (const Case& c : cases) {
    EXPECT_EQ(SmscPeer::Field(smsc.First(c.pdu), c.field), c.sent) << c.field << " " << c.typed;
  }
}

// Going by the expected statuses, the peer built with "13" rejects the bind with status 13, and
// the one built with "0", "69" accepts the bind but rejects submit_sm with 69.
TEST_F(TestSends, SmsRelayResultsAndTheRelayIdleAfterEach) {
  SmscPeer refuses_bind("13");
  SmscPeer refuses_submit("0", "69");
  // A refused connect is reported as "Connection Failed : 10061", the same code SMTP uses.
  const int closed = t::PickFreePort();
  struct Case {
    int port;
    std::string status;
    SmscPeer* peer;
  } cases[] = {
      {refuses_bind.port(), "Binding Failed : 13", &refuses_bind},
      {refuses_submit.port(), "Sending Failed : 69", &refuses_submit},
      {closed, "Connection Failed : 10061", nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(&ChannelTestSends::TestSMS, SmsValues(c.port)).status, c.status);
    // The relay has to be idle again after every kind of failure, or the next case would find it
    // busy.
    EXPECT_EQ(sends_.Relay().State(), smpp::kRelayIdle) << c.status;
    // The closed-port case has no peer, so there is no close to wait for.
    if (c.peer != nullptr) {
      EXPECT_TRUE(c.peer->WaitFor("close")) << c.status;
    }
  }
  // After a refused bind no unbind is sent. After a refused submit the bound session is still
  // unbound once.
  EXPECT_EQ(refuses_bind.Count("unbind"), 0);  // never bound
  EXPECT_EQ(refuses_submit.Count("unbind"), 1);
  // The relay serves the next test as the first.
  SmscPeer fine;
  // A fresh peer after three failures shows that the same relay still completes a send.
  EXPECT_EQ(Run(&ChannelTestSends::TestSMS, SmsValues(fine.port())).status,
            "SMS Message has been sent already.");
}

// ---- SMS over HTTP ----

struct HttpPeer {
  // The /big route serves a 100 KiB body of 'b' bytes, which the reply-cap test measures against
  // kResponseCap.
  HttpPeer() : dir(t::MakeTempDir()) {
    std::ofstream(dir + "/big", std::ios::binary) << std::string(100 * 1024, 'b');
    // The peer is held through a unique_ptr so it starts in the constructor body, after the file
    // it serves has been written. A direct member would be built before the body runs.
    peer = std::make_unique<t::PeerProcess>(std::vector<std::string>{
        "/usr/bin/python3", t::SourceDir() + "/tests/peers/http/http_peer.py", "--out",
        dir + "/requests", "--serve", "/big=" + dir + "/big"});
    port = peer->Port();
  }
  std::string Base() const { return "127.0.0.1:" + std::to_string(port); }
  // Each logged request decodes to a record. The tests read index 0 as the method, 2 as the query,
  // 3 as the header block and 4 as the body.
  std::vector<std::vector<std::string>> Requests() const {
    std::vector<std::vector<std::string>> all;
    for (const std::string& line : t::ReadLines(dir + "/requests")) {
      all.push_back(t::DecodeRecord(line));
    }
    return all;
  }
  std::string dir;
  std::unique_ptr<t::PeerProcess> peer;
  int port = 0;
};

// The port box says 80, yet requests reach the peer's own port, which the URL carries. The URL's
// port is the one used.
HttpSmsTestValues HttpValues(const std::string& url) {
  HttpSmsTestValues v;
  v.url = url;
  v.port = "80";
  v.method = "Get";
  v.msisdn_value = "+61 400";
  v.timeout = "5000";
  v.read_timeout = "5000";
  v.msisdn_field = "to";
  v.message_field = "text";
  v.message = "Hi there!";
  return v;
}

TEST_F(TestSends, HttpGetFillsTheTemplateAndShowsTheReply) {
  HttpPeer gw;
  // No "http://" typed: the test puts it in front.
  HttpSmsTestValues v = HttpValues(gw.Base() + "/auth/gw/pw?to=$MSISDN&text=$MESSAGE");
  v.authentication = true;
  v.username = "gw";
  v.password = "pw";
  TestReport r = Run(&ChannelTestSends::TestHTTPSMS, v);
  EXPECT_EQ(r.status, "HTTP-SMS Message has been sent already.");
  // On success, the gateway's reply body comes back as response.
  EXPECT_EQ(r.response, "welcome");
  EXPECT_EQ(Statuses(), std::vector<std::string>{"HTTP-SMS Message is sending out..."});
  // Unticked: a fresh client sends no credentials, the gateway refuses, and
  // the reply box is left as it was.
  v.authentication = false;
  r = Run(&ChannelTestSends::TestHTTPSMS, v);
  // Without credentials the gateway answers 401. The status line becomes the error text, and
  // response is left unset.
  EXPECT_EQ(r.status, "HTTP-SMS Error : HTTP/1.1 401 Unauthorized");
  EXPECT_FALSE(r.response);

  auto got = gw.Requests();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0][0], "GET");
  // $MSISDN and $MESSAGE are replaced with form-encoded values: "+" becomes %2B, a space becomes
  // "+", and "!" becomes %21.
  EXPECT_EQ(got[0][2], "to=%2B61+400&text=Hi+there%21");
  EXPECT_NE(got[0][3].find("Authorization: Basic Z3c6cHc=\n"), std::string::npos);
  // The second request carries no Authorization header at all.
  EXPECT_EQ(got[1][3].find("Authorization"), std::string::npos);
}

TEST_F(TestSends, HttpPostAlwaysSendsFourEncodedLines) {
  HttpPeer gw;
  HttpSmsTestValues v = HttpValues("http://" + gw.Base() + "/post");
  v.method = "Post";
  v.message = "a&b=c";
  // The gateway's "OK" reply confirms the POST was received.
  EXPECT_EQ(Run(&ChannelTestSends::TestHTTPSMS, v).response, "OK");
  v.field1_name = "key";
  v.field1_value = "1 2";
  EXPECT_EQ(Run(&ChannelTestSends::TestHTTPSMS, v).response, "OK");
  auto got = gw.Requests();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0][0], "POST");
  // There are always four name=value pairs: msisdn, message, and two extra fields. An unset field
  // still writes "=", and the body ends with "&". The "&" and "=" inside the message are encoded
  // as %26 and %3D so they cannot split a pair.
  EXPECT_EQ(got[0][4], "to=%2B61+400&text=a%26b%3Dc&=&=&");
  EXPECT_NE(got[0][3].find("Content-Type: application/x-www-form-urlencoded\n"), std::string::npos);
  // A filled first field takes the third pair; its space is encoded as "+".
  EXPECT_EQ(got[1][4], "to=%2B61+400&text=a%26b%3Dc&key=1+2&=&");
}

TEST_F(TestSends, HttpProxyOnlyWhileSet) {
  HttpPeer gw;
  // The proxy adds a Via header, so a Via line at the gateway shows the request went through it.
  t::Tinyproxy proxy(/*via=*/true);
  ASSERT_TRUE(proxy.Ready());
  HttpSmsTestValues v = HttpValues(gw.Base() + "/through?to=$MSISDN");
  v.proxy_server = "127.0.0.1";
  v.proxy_port = Text(proxy.Port());
  v.proxy_username = "proxyuser";
  v.proxy_password = "proxypass";
  EXPECT_EQ(Run(&ChannelTestSends::TestHTTPSMS, v).status,
            "HTTP-SMS Message has been sent already.");
  // Clearing only the server box is enough to go direct. The proxy port and credentials stay set
  // but are not used.
  v.proxy_server.clear();
  EXPECT_EQ(Run(&ChannelTestSends::TestHTTPSMS, v).status,
            "HTTP-SMS Message has been sent already.");
  auto got = gw.Requests();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_NE(got[0][3].find("Via: "), std::string::npos) << got[0][3];
  EXPECT_EQ(got[1][3].find("Via: "), std::string::npos) << got[1][3];
}

TEST_F(TestSends, HttpProxyNamedWithoutItsPortFailsInsteadOfGoingDirect) {
  HttpPeer gw;
  // Both an empty port and "0" count as no port.
  for (const std::string port : {"", "0"}) {
    HttpSmsTestValues v = HttpValues(gw.Base() + "/direct?to=$MSISDN");
    v.proxy_server = "127.0.0.1";
    v.proxy_port = port;
    TestReport r = Run(&ChannelTestSends::TestHTTPSMS, v);
    EXPECT_EQ(r.status, "HTTP-SMS Error : A port is required.") << "'" << port << "'";
    EXPECT_FALSE(r.response);
  }
  // Neither attempt reached the gateway, so a named proxy without a port never falls back to a
  // direct request.
  EXPECT_TRUE(gw.Requests().empty());
}

TEST_F(TestSends, HttpAuthenticationTickedWithEmptyBoxesStillSendsBasicCredentials) {
  HttpPeer gw;
  HttpSmsTestValues v = HttpValues(gw.Base() + "/sms?to=$MSISDN");
  v.authentication = true;
  EXPECT_EQ(Run(&ChannelTestSends::TestHTTPSMS, v).status,
            "HTTP-SMS Message has been sent already.");
  auto got = gw.Requests();
  ASSERT_EQ(got.size(), 1u);
  // With the box ticked and both fields empty, a Basic header is still sent.
  EXPECT_NE(got[0][3].find("Authorization: Basic Og==\n"), std::string::npos) << got[0][3];
}

TEST_F(TestSends, HttpRedirectThatEndsTheChainIsAnError) {
  HttpPeer gw;
  // Ten redirects are followed; the eleventh 302 ends the chain unanswered.
  TestReport r = Run(&ChannelTestSends::TestHTTPSMS, HttpValues(gw.Base() + "/redirect/11"));
  EXPECT_EQ(r.status, "HTTP-SMS Error : HTTP/1.1 302 Found");
  EXPECT_FALSE(r.response);
  // Eleven requests reach the peer, and the last 302 becomes the error status.
  EXPECT_EQ(gw.Requests().size(), 11u);
  r = Run(&ChannelTestSends::TestHTTPSMS, HttpValues(gw.Base() + "/status/302"));
  EXPECT_EQ(r.status, "HTTP-SMS Error : HTTP/1.1 302 Found");
  // A single 302 at the first request is an error as well, and it adds exactly one request to the
  // log.
  EXPECT_EQ(gw.Requests().size(), 12u);
}

TEST_F(TestSends, HttpErrorsAndTheReplyCap) {
  HttpPeer gw;
  TestReport r = Run(&ChannelTestSends::TestHTTPSMS, HttpValues(gw.Base() + "/status/404"));
  EXPECT_EQ(r.status, "HTTP-SMS Error : HTTP/1.1 404 Not Found");
  EXPECT_FALSE(r.response);
  r = Run(&ChannelTestSends::TestHTTPSMS, HttpValues(gw.Base() + "/big"));
  EXPECT_EQ(r.status, "HTTP-SMS Message has been sent already.");
  ASSERT_TRUE(r.response);
  // A reply longer than the cap comes back cut to exactly kResponseCap bytes.
  EXPECT_EQ(r.response->size(), kResponseCap);
  // Cut before a character, never inside it.
  EXPECT_EQ(CapReply("ab\xC3\xA9", 3), "ab");
  EXPECT_EQ(CapReply("ab\xE2\x82\xAC", 4), "ab");
  // \xE9 is followed by 'z' rather than continuation bytes, so it is not a whole sequence being
  // split. It is kept as a single byte.
  EXPECT_EQ(CapReply("abc\xE9z", 4), "abc\xE9");
  r = Run(&ChannelTestSends::TestHTTPSMS,
          HttpValues("127.0.0.1:" + Text(t::PickFreePort()) + "/x"));
  // Only the prefix is compared, so any text after the socket error code is allowed.
  EXPECT_EQ(r.status.rfind("HTTP-SMS Error : Socket Error # 10061", 0), 0u) << r.status;
}

// ---- Connect time-outs ----

// A listener that never answers: each test ends at the time-out typed in its
// box, far short of the channel's default.
TEST_F(TestSends, UnansweredConnectEndsAtTheTimeOutOfItsBox) {
  // Connections to this listener are never completed, so each client waits until its own connect
  // time-out.
  t::FullBacklog silent;
  const int port = silent.Port();
  struct Case {
    std::string name;
    std::function<TestReport()> run;
    std::string status;
  } cases[] = {
      {"SMTP",
       [&] {
         SmtpTestValues v = SmtpValues(port);
         v.timeout = "300";
         return Run(&ChannelTestSends::TestSMTP, v);
       },
       "SMTP Error : Connect timed out."},
      {"HTTP-SMS",
       [&] {
         HttpSmsTestValues v = HttpValues("127.0.0.1:" + Text(port) + "/sms");
         v.timeout = "300";
         return Run(&ChannelTestSends::TestHTTPSMS, v);
       },
       "HTTP-SMS Error : Connect timed out."},
      {"SMS",
       [&] {
         SmsTestValues v = SmsValues(port);
         v.timeout = "300";
         return Run(&ChannelTestSends::TestSMS, v);
       },
       "Connection Failed : 10060"},
  };
  for (const Case& c : cases) {
    // The clock wraps the whole Run, so the bound below covers the time-out as each send applies
    // it.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(c.run().status, c.status) << c.name;
    // Ten times the 300 ms typed; the defaults are 5 s and more.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3)) << c.name;
  }
  // The relay is idle again even after its connect timed out.
  EXPECT_EQ(sends_.Relay().State(), smpp::kRelayIdle);
}

// ---- Syslog ----

TEST_F(TestSends, SyslogPriorityFromTheListsAndTheColonRule) {
  // The priority is facility × 8 + severity. UUCP (8) and Debug (7) give 71; Kernel (0) and
  // Emergency (0) give 0; User Level (1) and Notice (5) give 13. A message holding a colon gets a
  // leading ":" unless it already starts with one, and one without a colon is sent as typed.
  struct Case {
    std::string facility, severity, message;
    std::string pri, text;
  } cases[] = {
      {"UUCP", "Debug", "a:b", "<71>", ":a:b"},
      {"Kernel", "Emergency", "ab", "<0>", "ab"},
      {"User Level", "Notice", ":ab", "<13>", ":ab"},
  };
  for (const Case& c : cases) {
    // Each case gets a new receiver, so it sees only that case's datagram.
    t::UdpReceiver receiver;
    SysLogTestValues v{"http://127.0.0.1", Text(receiver.Port()), "5000", c.facility, c.severity,
                       c.message};
    EXPECT_EQ(Run(&ChannelTestSends::TestSysLog, v).status,
              "SysLog Message has been sent already.");
    EXPECT_EQ(Statuses(), std::vector<std::string>{"SysLog Message is sending out..."});
    // The text is awaited with its leading space, which is what separates it from the header
    // before it.
    const std::string got = receiver.WaitFor(" " + c.text);
    EXPECT_EQ(got.rfind(c.pri, 0), 0u) << got;
    // The datagram must end with the space and the text, with nothing after it.
    EXPECT_EQ(got.substr(got.size() - c.text.size() - 1), " " + c.text) << got;
  }
}

// ---- SNMP ----

const char kEngineId[] = "0x8000df7704746573742d39";

TEST_F(TestSends, SnmpTrapsOfEachVersionWithTheWindowsAgent) {
  // Every community is logged, so the one sent can be read back.
  std::unique_ptr<snmp::test::SnmptrapdPeer> receiver;
  // The receiver's config turns off authorization, so traps of every version and community are
  // logged. It also creates the version 3 user whose name and pass phrase the last case sends.
  ASSERT_NO_THROW(receiver = std::make_unique<snmp::test::SnmptrapdPeer>(
                      std::string("disableAuthorization yes\ncreateUser -e ") + kEngineId +
                      " md5user MD5 maplesyrup\n"));
  struct Case {
    std::string version, community, enterprise, username, oid;
    // The line starts with TRAP, then the version code (0 for v1, 1 for 2c, 3 for v3), then the
    // community or user.
    std::string starts;  // the receiver's line
  } cases[] = {
      {"1", "alarmers", "1.3.6.1.4.1.57207.9", "", "6.3",
       "TRAP|0|alarmers|.1.3.6.1.4.1.57207.9|6|.3|"},
      // An empty community is configured too, so the trap carries it.
      {"1", "", "1.3.6.1.4.1.57207.9", "", "6.4", "TRAP|0||.1.3.6.1.4.1.57207.9|6|.4|"},
      {"2c", "alarmers", "", "", "1.3.6.1.4.1.57207.9.2", "TRAP|1|alarmers|"},
      {"3", "", "maplesyrup", "md5user", "1.3.6.1.4.1.57207.9.3", "TRAP|3|md5user|"},
  };
  for (const Case& c : cases) {
    // The values are positional: the engine ID also goes into the send. For version 3, the
    // enterprise slot carries the pass phrase set on the receiver's createUser line.
    SnmpTestValues v{
        "127.0.0.1", "0",         Text(receiver->port()), kEngineId, "127.0.0.1", c.version,
        c.oid,       c.community, c.enterprise,           c.username};
    EXPECT_EQ(Run(&ChannelTestSends::TestSNMP, v).status, "SNMP Message has been sent already.")
        << c.starts;
    const auto line = receiver->WaitForLine([&](const std::string& l) {
      // Version 1 lines are matched by prefix only, because the prefix already holds the
      // enterprise and trap numbers. The other versions must also show the OID.
      return l.rfind(c.starts, 0) == 0 &&
             (c.version == "1" || l.find("OID: ." + c.oid) != std::string::npos);
    });
    EXPECT_TRUE(line) << "no trap " << c.starts;
  }
  // With the first slot and the engine ID empty, only the "SNMP Error : " prefix of the status is
  // checked.
  SnmpTestValues bad{"", "0", Text(receiver->port()), "", "127.0.0.1", "2c", "1.3.6.1.4.1.1", "",
                     "", ""};
  EXPECT_EQ(Run(&ChannelTestSends::TestSNMP, bad).status.rfind("SNMP Error : ", 0), 0u);
}

// ---- SNPP ----

struct SnppPeer {
  // The Perl peer writes one record per accepted page to dir/pages and refuses pager 999.
  SnppPeer()
      : dir(t::MakeTempDir()),
        peer({"/usr/bin/perl", t::SourceDir() + "/tests/peers/snpp/snpp_peer.pl", "--out",
              dir + "/pages", "--refuse-page", "999"}) {}
  std::string dir;
  t::PeerProcess peer;
};

SnppTestValues SnppValues(int port) {
  return {"http://127.0.0.1", Text(port), "5550199", "5000", "5000", "disk full"};
}

TEST_F(TestSends, SnppPageGoesThroughAndARefusedPageIsAnError) {
  SnppPeer server;
  TestReport r = Run(&ChannelTestSends::TestSNPP, SnppValues(server.peer.Port()));
  EXPECT_EQ(r.status, "SNPP Pager Message has been sent already.");
  // After "is sending out", the client reports "Connected" once the server has answered.
  EXPECT_EQ(Statuses(),
            (std::vector<std::string>{"SNPP Pager Message is sending out...", "Connected"}));
  auto pages = t::WaitForLines(server.dir + "/pages", 1);
  ASSERT_EQ(pages.size(), 1u);
  // The page record holds just the pager ID and the message.
  EXPECT_EQ(t::DecodeRecord(pages[0]), (std::vector<std::string>{"5550199", "disk full"}));

  SnppTestValues refused = SnppValues(server.peer.Port());
  refused.pager_id = "999";
  r = Run(&ChannelTestSends::TestSNPP, refused);
  EXPECT_EQ(r.status.rfind("SNPP Pager Error : ", 0), 0u) << r.status;
  // There must be some server text after the prefix, not just the prefix alone.
  EXPECT_GT(r.status.size(), std::string("SNPP Pager Error : ").size());
}

TEST_F(TestSends, SnppSaysQuitAfterARefusalAndBoundsEveryWait) {
  // This server refuses at the greeting with 421. It answers one more line with 221 and records
  // every line it receives.
  t::ScriptedServer busy([](t::ScriptedServer::Conn& c) {
    c.Send("421 too busy\r\n");
    if (c.ReadLine()) c.Send("221 bye\r\n");
    c.DrainUntilClosed();
  });
  // This server greets with 220, refuses the PAGE with 550, and then answers QUIT.
  t::ScriptedServer no_page([](t::ScriptedServer::Conn& c) {
    c.Send("220 ready\r\n");
    if (c.ReadLine()) c.Send("550 no such pager\r\n");
    if (c.ReadLine()) c.Send("221 bye\r\n");
    c.DrainUntilClosed();
  });
  t::FullBacklog silent;
  EXPECT_EQ(Run(&ChannelTestSends::TestSNPP, SnppValues(busy.Port())).status,
            "SNPP Pager Error : too busy");
  EXPECT_EQ(Run(&ChannelTestSends::TestSNPP, SnppValues(no_page.Port())).status,
            "SNPP Pager Error : no such pager");
  SnppTestValues slow = SnppValues(silent.Port());
  slow.timeout = "300";
  EXPECT_EQ(Run(&ChannelTestSends::TestSNPP, slow).status, "SNPP Pager Error : Connect timed out.");
  // After a refused greeting the client sends only QUIT and no PAGE.
  EXPECT_EQ(busy.Received(), std::vector<std::string>{"QUIT"});
  // After a refused PAGE the client still closes with QUIT.
  EXPECT_EQ(no_page.Received(), (std::vector<std::string>{"PAGE 5550199", "QUIT"}));
}

}  // namespace
}  // namespace ostrel::manager
