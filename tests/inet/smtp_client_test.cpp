/*
 * Tests SmtpClient against two kinds of peers. The fixture starts a Python peer process that logs
 * each delivered mail as one record line in out_, which the tests decode into fields.
 * ScriptedServer plays fixed replies and records each command line it reads, so those tests can
 * check exactly what the client said. Fixture tests cover login, envelope, headers, dot-stuffing,
 * encoded bodies and refusals. Scripted tests cover EHLO fallback, failures after the TCP
 * connection, a read time-out without QUIT, and a bound on reply lines.
 */
#include "platform/inet/smtp_client.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/inet/inet_errors.h"
#include "tests/inet/mail_reader.h"
#include "tests/inet/support/peer_process.h"
#include "tests/inet/support/scripted_server.h"

namespace ostrel::platform {
namespace {

using testing::PeerProcess;
using testing::ScriptedServer;

// aiosmtpd on loopback, accepting AUTH LOGIN as alarm / s3cret and refusing
// one recipient.
class SmtpClientTest : public ::testing::Test {
 protected:
  // Each test gets its own temporary directory and peer process, so out_ only ever holds that
  // test's deliveries.
  void SetUp() override {
    dir_ = testing::MakeTempDir();
    out_ = dir_ + "/mail.txt";
    peer_ = std::make_unique<PeerProcess>(std::vector<std::string>{
        "/usr/bin/python3", testing::SourceDir() + "/tests/peers/smtp/smtp_peer.py", "--out", out_,
        "--user", "alarm", "--password", "s3cret", "--refuse", "refused@x.test"});
    client_.SetHost("127.0.0.1");
    client_.SetPort(peer_->Port());
    client_.SetReadTimeout(5000);
  }

  // Two recipients, one with a display name, so the tests can tell the envelope address list from
  // the To header.
  MailMessage Message(std::vector<std::string> body) {
    MailMessage m;
    m.from = {"", "ostrel@x.test"};
    m.reply_to = {m.from};
    m.SetRecipients("ops@x.test, Duty Phone <duty@x.test>");
    m.subject = "Alarming Message";
    m.body = std::move(body);
    return m;
  }

  std::string dir_;
  std::string out_;
  std::unique_ptr<PeerProcess> peer_;
  SmtpClient client_;
};

// The peer's record has five fields: sender, recipients, login name, HELO name and the message
// data.
TEST_F(SmtpClientTest, LogsInAndDeliversEnvelopeHeadersAndBody) {
  client_.SetMailAgent("Ostrel Mailer");
  client_.SetAuthType(SmtpClient::AuthType::kLogin);
  client_.SetUsername("alarm");
  client_.SetPassword("s3cret");
  client_.SetHeloName("collector");
  client_.Connect(5000);
  ASSERT_TRUE(client_.Connected());
  client_.Authenticate();
  // Lines that would end DATA or smuggle commands if not stuffed.
  client_.Send(Message({"10.0.0.1 Kernel Emergency disk full",
                        ".leading dot\n.\nMAIL FROM:<evil@x.test>\n..two dots", "last"}));
  client_.Disconnect();
  EXPECT_FALSE(client_.Connected());

  std::vector<std::string> lines = testing::WaitForLines(out_, 1);
  ASSERT_EQ(lines.size(), 1u);
  std::vector<std::string> r = testing::DecodeRecord(lines[0]);
  ASSERT_EQ(r.size(), 5u);
  EXPECT_EQ(r[0], "ostrel@x.test");
  // The envelope carries bare addresses joined by commas; the display name appears only in the To
  // header, quoted.
  EXPECT_EQ(r[1], "ops@x.test,duty@x.test");
  EXPECT_EQ(r[2], "alarm");
  EXPECT_EQ(r[3], "collector");
  const std::string& data = r[4];
  EXPECT_NE(data.find("From: ostrel@x.test\r\n"), std::string::npos);
  EXPECT_NE(data.find("Reply-To: ostrel@x.test\r\n"), std::string::npos);
  EXPECT_NE(data.find("To: ops@x.test, \"Duty Phone\" <duty@x.test>\r\n"), std::string::npos);
  EXPECT_NE(data.find("Subject: Alarming Message\r\n"), std::string::npos);
  EXPECT_NE(data.find("X-Mailer: Ostrel Mailer\r\n"), std::string::npos);
  EXPECT_NE(data.find("X-Library: Internet Library 9.00.10\r\n"), std::string::npos);
  // The lone "." line and the MAIL FROM line arrive as body text, so DATA did not end early and no
  // command was injected; dots come back as written because stuffing is undone by the server.
  EXPECT_NE(data.find("\r\n\r\n10.0.0.1 Kernel Emergency disk full\r\n.leading dot\r\n.\r\n"
                      "MAIL FROM:<evil@x.test>\r\n..two dots\r\nlast\r\n"),
            std::string::npos)
      << data;
}

// A message with NUL and control bytes: declared and encoded, so the server
// receives no byte 7bit forbids and a reader gets the original back.
TEST_F(SmtpClientTest, ABodyWithNulBytesArrivesEncodedAndReadsBackWhole) {
  // A NUL, a control byte, UTF-8 "é" and a lone-dot line together in one body.
  const std::string text = std::string("disk") + '\0' + "full \x01 caf\xC3\xA9\n.\nlast";
  client_.Connect(5000);
  ASSERT_TRUE(client_.Connected());
  client_.Send(Message({text}));
  client_.Disconnect();
  std::vector<std::string> lines = testing::WaitForLines(out_, 1);
  ASSERT_EQ(lines.size(), 1u);
  std::vector<std::string> r = testing::DecodeRecord(lines[0]);
  ASSERT_EQ(r.size(), 5u);
  const std::string& data = r[4];
  // Neither the NUL nor the control byte reaches the server raw; they travel quoted-printable.
  EXPECT_EQ(data.find('\0'), std::string::npos);
  EXPECT_EQ(data.find('\x01'), std::string::npos);
  EXPECT_NE(data.find("Content-Type: text/plain; charset=utf-8\r\n"), std::string::npos) << data;
  EXPECT_NE(data.find("Content-Transfer-Encoding: quoted-printable\r\n"), std::string::npos);
  // Python decodes the transfer encoding; LinesAsParsed turns the expected text's line ends into
  // LF to match.
  EXPECT_EQ(testing::ParsedMailBody(data), testing::LinesAsParsed(text)) << data;
}

TEST_F(SmtpClientTest, WrongPasswordIsRefusedWithTheServersText) {
  client_.SetAuthType(SmtpClient::AuthType::kLogin);
  client_.SetUsername("alarm");
  client_.SetPassword("wrong");
  client_.Connect(5000);
  try {
    client_.Authenticate();
    FAIL() << "logged in";
  } catch (const EIdReplyRFCError& e) {
    // The peer refuses the login with 535, and the error keeps both the code and the server's
    // text.
    EXPECT_EQ(e.ErrorCode(), 535);
    EXPECT_NE(std::string(e.what()).find("Authentication"), std::string::npos) << e.what();
  }
}

TEST_F(SmtpClientTest, RefusedRecipientFailsTheSend) {
  client_.Connect(5000);
  MailMessage m = Message({"text"});
  m.SetRecipients("ops@x.test, refused@x.test");
  try {
    client_.Send(m);
    FAIL() << "sent";
  } catch (const EIdReplyRFCError& e) {
    EXPECT_EQ(e.ErrorCode(), 550);
    EXPECT_STREQ(e.what(), "5.1.1 Recipient refused");
  }
  client_.Disconnect();
  EXPECT_TRUE(testing::ReadLines(out_).empty());
}

// The address holds '>' and CRLF, which could close RCPT TO and start another command; Send throws
// before delivering anything.
TEST_F(SmtpClientTest, AddressesThatCouldEndACommandAreNotSent) {
  client_.Connect(5000);
  MailMessage m = Message({"text"});
  m.recipients = {{"", "ops@x.test>\r\nRCPT TO:<other@x.test"}};
  EXPECT_THROW(client_.Send(m), EIdException);
  client_.Disconnect();
  EXPECT_TRUE(testing::ReadLines(out_).empty());
}

// The server refuses EHLO with 502, accepts HELO, then answers QUIT; Received lists the command
// lines in the order read.
TEST(SmtpScriptedTest, RefusedEhloFallsBackToHelo) {
  ScriptedServer server([](ScriptedServer::Conn& c) {
    c.Send("220 old server\r\n");
    c.ReadLine();
    c.Send("502 EHLO not implemented\r\n");
    c.ReadLine();
    c.Send("250 hello\r\n");
    c.ReadLine();
    c.Send("221 bye\r\n");
  });
  SmtpClient client;
  client.SetHost("127.0.0.1");
  client.SetPort(server.Port());
  client.SetHeloName("collector");
  client.Connect(2000);
  EXPECT_TRUE(client.Connected());
  client.Disconnect();
  EXPECT_EQ(server.Received(),
            (std::vector<std::string>{"EHLO collector", "HELO collector", "QUIT"}));
}

TEST(SmtpScriptedTest, ConnectFailuresAfterTheTcpConnection) {
  struct Case {
    std::string greeting;  // empty: silence
    int code;              // 0: read time-out expected
    std::string text;
  } cases[] = {
      {"554 5.3.2 go away\r\n", 554, "5.3.2 go away"},
      {"421-busy\r\n421 try later\r\n", 421, "busy try later"},
      {"", 0, ""},
  };
  for (const Case& c : cases) {
    ScriptedServer server([&c](ScriptedServer::Conn& conn) {
      if (!c.greeting.empty()) conn.Send(c.greeting);
      // Holds the connection open, reading, until the client closes it.
      conn.DrainUntilClosed();
    });
    SmtpClient client;
    client.SetHost("127.0.0.1");
    client.SetPort(server.Port());
    client.SetReadTimeout(200);
    try {
      client.Connect(2000);
      ADD_FAILURE() << "connected";
    } catch (const EIdReplyRFCError& e) {
      EXPECT_EQ(e.ErrorCode(), c.code);
      EXPECT_EQ(std::string(e.what()), c.text);
    } catch (const EIdReadTimeout&) {
      EXPECT_EQ(c.code, 0);
    }
    // A failed connect leaves the client disconnected, and Disconnect can still be called
    // afterwards.
    EXPECT_FALSE(client.Connected());
    client.Disconnect();
    // No session was opened: nothing is said, so nothing waits for a reply.
    EXPECT_TRUE(server.Received().empty()) << ::testing::PrintToString(server.Received());
  }
}

// A server that stops answering in the middle: the time-out closes the
// connection without a QUIT that would wait a second time-out.
TEST(SmtpScriptedTest, ReadTimeOutAfterTheGreetingClosesWithoutQuit) {
  ScriptedServer server([](ScriptedServer::Conn& c) {
    c.Send("220 hi\r\n");
    c.ReadLine();
    c.Send("250 hello\r\n");
    c.DrainUntilClosed();  // MAIL FROM is never answered
  });
  SmtpClient client;
  client.SetHost("127.0.0.1");
  client.SetPort(server.Port());
  client.SetHeloName("collector");
  client.Connect(2000);
  // Short only now: a loaded machine may be slow with the greeting.
  client.SetReadTimeout(200);
  MailMessage m;
  m.from = {"", "ostrel@x.test"};
  m.SetRecipients("ops@x.test");
  // MAIL FROM is never answered, so Send raises the read time-out and leaves the client
  // disconnected.
  EXPECT_THROW(client.Send(m), EIdReadTimeout);
  EXPECT_FALSE(client.Connected());
  client.Disconnect();
  // No QUIT follows MAIL FROM: after the time-out the client closes without sending another
  // command.
  EXPECT_EQ(server.Received(),
            (std::vector<std::string>{"EHLO collector", "MAIL FROM:<ostrel@x.test>"}));
}

// The EHLO reply is 1000 continuation lines that never end; Connect stops with
// EIdTooManyReplyLines instead of reading on.
TEST(SmtpScriptedTest, EndlessEhloReplyIsBounded) {
  ScriptedServer server([](ScriptedServer::Conn& c) {
    c.Send("220 hi\r\n");
    c.ReadLine();
    std::string many;
    for (int i = 0; i < 1000; ++i) many += "250-AUTH LOGIN\r\n";
    c.Send(many);
    c.DrainUntilClosed();
  });
  SmtpClient client;
  client.SetHost("127.0.0.1");
  client.SetPort(server.Port());
  EXPECT_THROW(client.Connect(2000), EIdTooManyReplyLines);
  EXPECT_FALSE(client.Connected());
}

}  // namespace
}  // namespace ostrel::platform
