// The relay against a scripted SMSC of our own, for exact faults. Every test
// runs under a watchdog; waits on the SMSC side are bounded.
#include "smpp/smsc_relay_smpp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "platform/msgwin/msgwin.h"
#include "tests/smpp/loopback.h"
#include "tests/smpp/scripted_smsc.h"
#include "tests/smpp/watchdog.h"

namespace ostrel::smpp {
namespace {

using namespace std::chrono_literals;
using testing::ReceivedPdu;
using testing::ScriptedSmsc;
using testing::Watchdog;

// Returns the octets of s followed by one zero octet, as SMPP C-octet strings are sent, so
// CStr("") is a single zero octet.
TByteDynArray CStr(const std::string& s) {
  TByteDynArray b(s.begin(), s.end());
  b.push_back(0);
  return b;
}

// Serves this thread's windows until done() holds (bounded).
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  // The deadline is checked only after done() has failed, so a condition that already holds
  // returns true even with a zero limit; each round serves queued window messages and then waits
  // up to 20 ms for more.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    platform::PumpPendingMessages();
    platform::WaitForWindowMessage(20);
  }
  return true;
}

// A failed Connect returns its own code unchanged and Bind is never tried; otherwise the result is
// Bind's, with the same credentials and parameters in every test that uses it.
int ConnectAndBind(TtcSMSCRelaySMPP& relay, uint16_t port) {
  const int c = relay.Connect("127.0.0.1", port);
  if (c != 0) return c;
  return relay.Bind("ostrel", "secret", 1, 1, "", 1, 0x34, "4470");
}

// Every submit goes to the same destination and source; only the text varies, and id receives the
// message id from submit_sm_resp.
int Submit(TtcSMSCRelaySMPP& relay, std::string& id, const std::u16string& text = u"Alarm") {
  return relay.SubmitMessage("447700900123", 1, 1, "4470", 5, 0, text, et7BitText, "", 0x0001, id);
}

TEST(SmscRelay, CompletesASessionAndSendsWhatItWasGiven) {
  Watchdog dog(30s);
  ScriptedSmsc smsc;
  TtcSMSCRelaySMPP relay;
  relay.SetResponseTimeOut(5000);
  // With no call made yet, the state is idle.
  EXPECT_EQ(relay.ProtocolName(), "smpp");
  EXPECT_EQ(relay.State(), kRelayIdle);
  ASSERT_EQ(relay.Connect("127.0.0.1", smsc.port()), 0);
  EXPECT_EQ(relay.State(), kRelayConnected);
  ASSERT_EQ(relay.Bind("ostrel", "secret", 1, 1, "", 1, 0x34, "4470"), 0);
  EXPECT_EQ(relay.State(), kRelayBound);
  std::string id;
  // The euro sign lies outside the basic GSM alphabet, so the checks below expect it as an escape
  // octet followed by its code.
  ASSERT_EQ(Submit(relay, id, u"Disk \u20AC full"), 0);
  const auto received = smsc.Received();
  ASSERT_EQ(received.size(), 2u);
  // DefaultHandler answers each submit with "id-" plus the request's sequence number, so the
  // returned id shows which PDU was answered.
  EXPECT_EQ(id, "id-" + std::to_string(received[1].header.SequenceNumber));
  EXPECT_EQ(relay.MessageID(), id);
  // A successful Unbind leaves the TCP connection open, so the state goes back to connected rather
  // than idle.
  EXPECT_EQ(relay.Unbind(), 0);
  EXPECT_EQ(relay.State(), kRelayConnected);
  relay.Disconnect();
  EXPECT_EQ(relay.State(), kRelayIdle);

  const auto all = smsc.Received();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].header.CommandId, kBindTransmitter);
  EXPECT_EQ(all[1].header.CommandId, kSubmitSm);
  EXPECT_EQ(all[2].header.CommandId, kUnbind);
  // bind_transmitter body: system_id, password, system_type, version, TON, NPI, range.
  TByteDynArray bindBody(all[0].data.begin() + 16, all[0].data.end());
  // The bind parameters are passed as (system_id, password, TON, NPI, system_type, third-last
  // argument, 0x34, range) but go on the wire in SMPP order, which is why 0x34, 1, 1 follow the
  // empty system_type.
  TByteDynArray expected = CStr("ostrel");
  for (const auto& part : {CStr("secret"), CStr(""), TByteDynArray{0x34, 1, 1}, CStr("4470")})
    expected.insert(expected.end(), part.begin(), part.end());
  EXPECT_EQ(bindBody, expected);
  // The submit carries the text in the GSM alphabet, one septet per octet.
  const TByteDynArray& submit = all[1].data;
  // "Disk " (5) + escape and euro code (2) + " full" (5) gives 12 octets, and the length octet
  // sits just before them.
  EXPECT_EQ(*(submit.end() - 13), 12);  // sm_length
  const TByteDynArray text(submit.end() - 12, submit.end());
  EXPECT_EQ(text, (TByteDynArray{'D', 'i', 's', 'k', ' ', 0x1B, 0x65, ' ', 'f', 'u', 'l', 'l'}));
}

TEST(SmscRelay, RefusesOperationsOutOfOrder) {
  Watchdog dog(30s);
  ScriptedSmsc smsc;
  TtcSMSCRelaySMPP relay;
  relay.SetResponseTimeOut(5000);
  std::string id = "unchanged";
  // Bind and submit need a connection first; Unbind on an idle relay is not an error and returns
  // 0.
  EXPECT_EQ(relay.Bind("a", "b", 0, 0, "", 1, 0x34, ""), kRelayWrongState);
  EXPECT_EQ(Submit(relay, id), kRelayWrongState);
  EXPECT_EQ(relay.Unbind(), 0);
  ASSERT_EQ(relay.Connect("127.0.0.1", smsc.port()), 0);
  EXPECT_EQ(relay.Connect("127.0.0.1", smsc.port()), kRelayWrongState);
  // A submit before the bind draws a sequence number but sends nothing.
  relay.SetSequenceNumber(900);
  // The bind below carries 901, one past the 900 set here, which shows that the refused submit
  // used up a number.
  EXPECT_EQ(Submit(relay, id), kRelayWrongState);
  EXPECT_EQ(relay.Unbind(), 0);
  ASSERT_EQ(relay.Bind("a", "b", 0, 0, "", 1, 0x34, ""), 0);
  // A second Bind or Connect on a bound relay is refused and sends nothing, so the SMSC sees only
  // one PDU.
  EXPECT_EQ(relay.Bind("a", "b", 0, 0, "", 1, 0x34, ""), kRelayWrongState);
  EXPECT_EQ(relay.Connect("127.0.0.1", smsc.port()), kRelayWrongState);
  const auto received = smsc.Received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].header.CommandId, kBindTransmitter);
  EXPECT_EQ(received[0].header.SequenceNumber, 901u);
  relay.Disconnect();
  EXPECT_EQ(relay.State(), kRelayIdle);
}

TEST(SmscRelay, RefusedConnectionGivesTheSocketNumberAndAllowsARetry) {
  Watchdog dog(30s);
  TtcSMSCRelaySMPP relay;
  // A refused connect returns the socket error number rather than a relay code and leaves the
  // relay idle, so the same object can connect again.
  EXPECT_EQ(relay.Connect("127.0.0.1", testing::UnusedPort()), 10061);
  EXPECT_EQ(relay.State(), kRelayIdle);
  ScriptedSmsc smsc;
  EXPECT_EQ(relay.Connect("127.0.0.1", smsc.port()), 0);
  relay.Disconnect();
}

TEST(SmscRelay, RefusedBindLeavesTheSessionForASecondBind) {
  Watchdog dog(30s);
  std::atomic<int> binds{0};
  ScriptedSmsc smsc([&](ScriptedSmsc::Session& s, const ReceivedPdu& p) {
    if (p.header.CommandId == kBindTransmitter) {
      // The first bind is refused with status 0x0E; the relay returns it as 14, the SMSC's status
      // passed through unchanged.
      s.Respond(p, ++binds == 1 ? 0x0E : 0, CStr("SMSC"));
    } else {
      ScriptedSmsc::DefaultHandler(s, p);
    }
  });
  TtcSMSCRelaySMPP relay;
  relay.SetResponseTimeOut(5000);
  ASSERT_EQ(relay.Connect("127.0.0.1", smsc.port()), 0);
  EXPECT_EQ(relay.Bind("a", "wrong", 1, 1, "", 1, 0x34, ""), 14);
  // A refused bind leaves the session state in place, neither bound nor disconnected, so a second
  // Bind may follow at once.
  EXPECT_EQ(relay.State(), kRelaySession);
  EXPECT_EQ(relay.Unbind(), 0);  // not bound: nothing sent
  EXPECT_EQ(relay.Bind("a", "right", 1, 1, "", 1, 0x34, ""), 0);
  EXPECT_EQ(relay.State(), kRelayBound);
  EXPECT_EQ(smsc.CountOf(kBindTransmitter), 2u);
  EXPECT_EQ(smsc.CountOf(kUnbind), 0u);
  relay.Disconnect();
  EXPECT_EQ(relay.State(), kRelayIdle);
}

TEST(SmscRelay, SubmitResultsFromTheSmsc) {
  Watchdog dog(30s);
  struct Case {
    const char* what;
    std::function<void(ScriptedSmsc::Session&, const ReceivedPdu&)> answer;
    int expected;
    std::string id;
  } cases[] = {
      {"status 0x45 without body", [](auto& s, auto& p) { s.Respond(p, 0x45); }, 69, ""},
      {"generic_nack",
       [](auto& s, auto& p) {
         TtcSMSCMessageSMPP m;
         // The nack carries status 3, yet the relay returns its own generic-nack code, not the
         // status.
         m.WriteHeader({16, kGenericNack, 3, p.header.SequenceNumber});
         s.Send(m.Data);
       },
       kRelayGenericNack, ""},
      {"split across reads",
       [](auto& s, auto& p) {
         TtcSMSCMessageSMPP m;
         // 16 header octets plus "split" and its terminator make 22; in four pieces that is steps
         // of 6, 6, 6 and 4.
         m.WriteHeader({16 + 6, kSubmitSm | kResponseBit, 0, p.header.SequenceNumber});
         m.AppendByteArray(CStr("split"));
         s.SendInPieces(m.Data, 4);
       },
       0, "split"},
      {"silence", [](auto&, auto&) {}, kRelayNoResponse, ""},
  };
  for (const auto& c : cases) {
    ScriptedSmsc smsc([&](ScriptedSmsc::Session& s, const ReceivedPdu& p) {
      if (p.header.CommandId == kSubmitSm) {
        c.answer(s, p);
      } else {
        ScriptedSmsc::DefaultHandler(s, p);
      }
    });
    TtcSMSCRelaySMPP relay;
    // Only the case where no answer is expected gets a short wait, so the other cases are not cut
    // short on a slow machine.
    relay.SetResponseTimeOut(c.expected == kRelayNoResponse ? 300 : 5000);
    ASSERT_EQ(ConnectAndBind(relay, smsc.port()), 0) << c.what;
    // id starts non-empty; every failing case expects it to be emptied, so a failed submit never
    // hands back an earlier id.
    std::string id = "stale";
    EXPECT_EQ(Submit(relay, id), c.expected) << c.what;
    EXPECT_EQ(id, c.id) << c.what;
    // None of these answers ends the session: after a status, a nack or a time-out, the relay
    // stays bound and can still unbind.
    EXPECT_EQ(relay.State(), kRelayBound) << c.what;
    EXPECT_EQ(relay.Unbind(), 0) << c.what;
    relay.Disconnect();
  }
}

TEST(SmscRelay, APartialPduNeverEndsAWaitNorHangsTheRelay) {
  Watchdog dog(30s);
  struct Case {
    const char* what;
    // 16 header octets plus "abcdefg" and its terminator make 24, so 8 cuts the header, 16 ends
    // exactly at the header, and 20 cuts the body.
    size_t octets;  // of the 24-octet submit_sm_resp
    bool close;
    uint8_t stateAfter;
  } cases[] = {
      {"half a header, then silence", 8, false, kRelayBound},
      {"a header without its body, then silence", 16, false, kRelayBound},
      {"half a body, then the connection closes", 20, true, kRelayIdle},
  };
  for (const auto& c : cases) {
    ScriptedSmsc smsc([&](ScriptedSmsc::Session& s, const ReceivedPdu& p) {
      if (p.header.CommandId == kUnbind) return;  // the stream is out of step by now
      if (p.header.CommandId != kSubmitSm) return ScriptedSmsc::DefaultHandler(s, p);
      TtcSMSCMessageSMPP m;
      m.WriteHeader({24, kSubmitSm | kResponseBit, 0, p.header.SequenceNumber});
      m.AppendByteArray(CStr("abcdefg"));
      s.Send(TByteDynArray(m.Data.begin(), m.Data.begin() + static_cast<std::ptrdiff_t>(c.octets)));
      if (c.close) s.Close();
    });
    TtcSMSCRelaySMPP relay;
    // The bind is answered at the machine's pace; only the submit is left unanswered.
    relay.SetResponseTimeOut(60000);
    ASSERT_EQ(ConnectAndBind(relay, smsc.port()), 0) << c.what;
    // In the closing case the long time-out stays in force, so only the loss of the connection can
    // end the submit's wait.
    if (!c.close) relay.SetResponseTimeOut(300);
    std::string id;
    EXPECT_EQ(Submit(relay, id), kRelayNoResponse) << c.what;
    EXPECT_EQ(relay.State(), c.stateAfter) << c.what;
    relay.SetResponseTimeOut(300);
    // After a partial PDU the unbind_resp never comes, so Unbind times out; once the connection is
    // lost the relay is idle, and Unbind returns 0 without sending.
    EXPECT_EQ(relay.Unbind(), c.close ? 0 : kRelayNoResponse) << c.what;
    relay.Disconnect();
    EXPECT_EQ(relay.State(), kRelayIdle) << c.what;
  }
}

TEST(SmscRelay, ALateResponseEndsTheNextWaitWithItsOwnStatus) {
  Watchdog dog(30s);
  std::mutex mu;
  ReceivedPdu pendingSubmit;
  ScriptedSmsc smsc([&](ScriptedSmsc::Session& s, const ReceivedPdu& p) {
    if (p.header.CommandId == kSubmitSm) {
      std::lock_guard<std::mutex> lock(mu);
      pendingSubmit = p;  // answered only when the unbind comes
    } else if (p.header.CommandId == kUnbind) {
      std::lock_guard<std::mutex> lock(mu);
      // Answers the held submit by its own sequence number and sends no unbind_resp; the relay's
      // waiting Unbind then ends on this late response.
      s.Respond(pendingSubmit, 0x45);
    } else {
      ScriptedSmsc::DefaultHandler(s, p);
    }
  });
  TtcSMSCRelaySMPP relay;
  relay.SetResponseTimeOut(5000);
  ASSERT_EQ(ConnectAndBind(relay, smsc.port()), 0);
  relay.SetResponseTimeOut(300);  // short only for the submit nobody answers
  std::string id;
  EXPECT_EQ(Submit(relay, id), kRelayNoResponse);
  relay.SetResponseTimeOut(5000);
  // The unbind's wait ends with the stale submit_sm_resp's status 0x45, and since no unbind_resp
  // arrived the relay stays bound.
  EXPECT_EQ(relay.Unbind(), 0x45);
  EXPECT_EQ(relay.State(), kRelayBound);
  relay.Disconnect();
  EXPECT_EQ(relay.State(), kRelayIdle);
}

TEST(SmscRelay, AConnectionDroppedDuringAWaitGivesMinusOneNeverAStaleZero) {
  Watchdog dog(30s);
  ScriptedSmsc smsc([](ScriptedSmsc::Session& s, const ReceivedPdu& p) {
    if (p.header.CommandId == kSubmitSm) {
      s.Close();
    } else {
      ScriptedSmsc::DefaultHandler(s, p);
    }
  });
  TtcSMSCRelaySMPP relay;
  relay.SetResponseTimeOut(60000);  // the loss, not the time-out, must end the wait
  std::vector<int> reasons;
  relay.OnDisconnected = [&](TtcSMSCRelay* sender, int reason) {
    EXPECT_EQ(sender, &relay);
    reasons.push_back(reason);
  };
  // The previous wait ended with status 0, so a dropped connection must not let the submit report
  // that leftover 0 as success.
  ASSERT_EQ(ConnectAndBind(relay, smsc.port()), 0);  // a good bind leaves status 0 behind
  std::string id;
  // The SMSC closes on the submit: the wait ends with no-response and the relay drops to idle
  // before Submit returns, so the next Submit is refused.
  EXPECT_EQ(Submit(relay, id), kRelayNoResponse);
  EXPECT_EQ(relay.State(), kRelayIdle);
  EXPECT_EQ(Submit(relay, id), kRelayWrongState);
  // The disconnect reason comes through the window, so it is seen only once messages are pumped;
  // here it is the socket error number 10054.
  ASSERT_TRUE(PumpUntil([&] { return !reasons.empty(); }));
  EXPECT_EQ(reasons, std::vector<int>{10054});
  relay.Disconnect();
  // A relay that lost its connection connects again from a clean start.
  ScriptedSmsc second;
  // After Disconnect the same relay can connect and bind to a different SMSC, and a submit
  // succeeds there.
  ASSERT_EQ(ConnectAndBind(relay, second.port()), 0);
  EXPECT_EQ(Submit(relay, id), 0);
  EXPECT_EQ(relay.Unbind(), 0);
  relay.Disconnect();
  EXPECT_EQ(reasons.size(), 1u);  // nothing pumped since
}

TEST(SmscRelay, UnbindEndsTheSessionWhenTheSmscKeepsTheConnectionOpen) {
  Watchdog dog(30s);
  ScriptedSmsc smsc;  // answers unbind and keeps the socket open
  TtcSMSCRelaySMPP relay;
  relay.SetResponseTimeOut(5000);
  ASSERT_EQ(ConnectAndBind(relay, smsc.port()), 0);
  EXPECT_EQ(relay.Unbind(), 0);
  EXPECT_EQ(relay.State(), kRelayConnected);
  // A second session on the same connection works after the reader was woken.
  ASSERT_EQ(relay.Bind("a", "b", 1, 1, "", 1, 0x34, ""), 0);
  std::string id;
  EXPECT_EQ(Submit(relay, id), 0);
  EXPECT_EQ(relay.Unbind(), 0);
  relay.Disconnect();
}

TEST(SmscRelay, DisconnectReasons) {
  Watchdog dog(30s);
  ScriptedSmsc smsc;
  TtcSMSCRelaySMPP relay;
  relay.SetResponseTimeOut(5000);
  std::vector<int> reasons;
  relay.OnDisconnected = [&](TtcSMSCRelay*, int reason) { reasons.push_back(reason); };
  ASSERT_EQ(ConnectAndBind(relay, smsc.port()), 0);
  ASSERT_EQ(relay.Unbind(), 0);
  relay.Disconnect();
  // After a clean Unbind and Disconnect the reported reason is 0, and it arrives only when the
  // window is pumped.
  ASSERT_TRUE(PumpUntil([&] { return reasons.size() == 1; }));
  EXPECT_EQ(reasons[0], 0);

  ASSERT_EQ(ConnectAndBind(relay, smsc.port()), 0);
  relay.Disconnect();  // from state 3: the receive thread's socket number
  EXPECT_EQ(relay.State(), kRelayIdle);
  ASSERT_TRUE(PumpUntil([&] { return reasons.size() == 2; }));
  // Disconnecting while still bound reports 10058, a different socket number from the clean case's
  // 0.
  EXPECT_EQ(reasons[1], 10058);
  // A second Disconnect on an idle relay posts no further event, which the pump below confirms.
  relay.Disconnect();  // nothing more to report
  platform::PumpPendingMessages();
  EXPECT_EQ(reasons.size(), 2u);
}

TEST(SmscRelay, KeepAliveSendsEnquireLinkAndDropsASilentSmsc) {
  Watchdog dog(30s);
  std::atomic<bool> answerEnquireLink{true};
  ScriptedSmsc smsc([&](ScriptedSmsc::Session& s, const ReceivedPdu& p) {
    if (p.header.CommandId == kEnquireLink && !answerEnquireLink) return;
    ScriptedSmsc::DefaultHandler(s, p);
  });
  TtcSMSCRelaySMPP relay;
  // A short interval makes enquire_link go out often enough for the SMSC to see three within
  // WaitForCommand's limit.
  relay.SetKeepAliveInterval(50);
  // Answers come at a loaded machine's pace until the SMSC falls silent.
  relay.SetResponseTimeOut(5000);
  std::vector<int> reasons;
  relay.OnDisconnected = [&](TtcSMSCRelay*, int reason) { reasons.push_back(reason); };
  ASSERT_EQ(ConnectAndBind(relay, smsc.port()), 0);
  ASSERT_TRUE(smsc.WaitForCommand(kEnquireLink, 3));
  EXPECT_EQ(relay.State(), kRelayBound);
  std::string id;
  EXPECT_EQ(Submit(relay, id), 0);  // requests still complete beside the keep-alive

  answerEnquireLink = false;
  // Once the SMSC ignores enquire_link, the short time-out lets the unanswered keep-alive drop the
  // connection quickly.
  relay.SetResponseTimeOut(300);
  ASSERT_TRUE(PumpUntil([&] { return !reasons.empty(); }));
  // A silent SMSC is reported with reason -1, unlike the socket numbers reported when the
  // connection itself fails.
  EXPECT_EQ(reasons, std::vector<int>{-1});
  EXPECT_EQ(relay.State(), kRelayIdle);
  EXPECT_EQ(Submit(relay, id), kRelayWrongState);
  relay.Disconnect();
  EXPECT_EQ(relay.State(), kRelayIdle);
}

TEST(SmscRelay, KeepAliveCanBeSwitchedDuringASession) {
  Watchdog dog(30s);
  ScriptedSmsc smsc;
  TtcSMSCRelaySMPP relay;
  relay.SetKeepAlive(false);
  relay.SetKeepAliveInterval(30);
  relay.SetResponseTimeOut(5000);
  ASSERT_EQ(ConnectAndBind(relay, smsc.port()), 0);
  // Keep-alive switched on in mid-session must start sending without a new bind.
  relay.SetKeepAlive(true);
  ASSERT_TRUE(smsc.WaitForCommand(kEnquireLink, 2));
  relay.SetKeepAlive(false);
  EXPECT_FALSE(relay.KeepAlive());
  EXPECT_EQ(relay.Unbind(), 0);
  relay.Disconnect();
}

TEST(SmscRelay, RequestsOfTheSmscAreAnsweredOnTheWindowThreadOnly) {
  Watchdog dog(30s);
  ScriptedSmsc smsc;
  TtcSMSCRelaySMPP relay;
  relay.SetResponseTimeOut(5000);
  relay.SetKeepAlive(false);
  ASSERT_EQ(ConnectAndBind(relay, smsc.port()), 0);
  ScriptedSmsc::Session* session = smsc.WaitForSession(0);
  ASSERT_NE(session, nullptr);
  // An unbind from the SMSC is dropped without an answer.
  TtcSMSCMessageSMPP unbind;
  // The SMSC sends its own unbind (sequence 76) and enquire_link (77) to the relay, the reverse of
  // the usual direction.
  unbind.WriteHeader({16, kUnbind, 0, 76});
  ASSERT_TRUE(session->Send(unbind.Data));
  TtcSMSCMessageSMPP link;
  link.WriteHeader({16, kEnquireLink, 0, 77});
  ASSERT_TRUE(session->Send(link.Data));
  // Not pumping: the request waits; a synchronous submit still completes.
  std::string id;
  EXPECT_EQ(Submit(relay, id), 0);
  // No enquire_link_resp is sent before pumping, so requests from the SMSC are answered on the
  // window thread, not by the receive thread.
  EXPECT_EQ(smsc.CountOf(kEnquireLink | kResponseBit), 0u);
  ASSERT_TRUE(PumpUntil([&] { return smsc.CountOf(kEnquireLink | kResponseBit) == 1; }));
  const auto all = smsc.Received();
  EXPECT_EQ(all.back().header.SequenceNumber, 77u);
  // A 16-octet enquire_link_resp carrying sequence 77 shows the relay echoes the request's number
  // and adds no body.
  EXPECT_EQ(all.back().data.size(), 16u);
  // The unbind from the SMSC is never answered and leaves the relay bound.
  EXPECT_EQ(smsc.CountOf(kUnbind | kResponseBit), 0u);
  EXPECT_EQ(relay.State(), kRelayBound);
  EXPECT_EQ(relay.Unbind(), 0);
  relay.Disconnect();
}

TEST(SmscRelay, DeliverSmReachesItsHandlersAndIsAnsweredOnlyWhenTaken) {
  Watchdog dog(30s);
  ScriptedSmsc smsc;
  TtcSMSCRelaySMPP relay;
  relay.SetResponseTimeOut(5000);
  relay.SetKeepAlive(false);
  ASSERT_EQ(ConnectAndBind(relay, smsc.port()), 0);
  ScriptedSmsc::Session* session = smsc.WaitForSession(0);
  ASSERT_NE(session, nullptr);

  auto deliver = [](uint32_t seq, uint8_t esm, const std::string& text) {
    // Fields in deliver_sm order: empty service_type, source TON/NPI and address, destination
    // TON/NPI and address, esm_class, protocol_id, priority, empty schedule and validity, four
    // zero flag and coding octets, then sm_length and the text.
    TByteDynArray body = CStr("");
    for (const auto& part : {TByteDynArray{1, 1}, CStr("447700900123"), TByteDynArray{0, 0},
                             CStr("4470"), TByteDynArray{esm, 0, 0}, CStr(""), CStr(""),
                             TByteDynArray{0, 0, 0, 0, static_cast<uint8_t>(text.size())},
                             TByteDynArray(text.begin(), text.end())})
      body.insert(body.end(), part.begin(), part.end());
    TtcSMSCMessageSMPP m;
    m.WriteHeader({static_cast<uint32_t>(16 + body.size()), kDeliverSm, 0, seq});
    m.AppendByteArray(body);
    return m.Data;
  };
  // No handler: no deliver_sm_resp. The enquire_link after it shows it was served.
  ASSERT_TRUE(session->Send(deliver(5, 0, "hello")));
  TtcSMSCMessageSMPP link;
  link.WriteHeader({16, kEnquireLink, 0, 6});
  ASSERT_TRUE(session->Send(link.Data));
  ASSERT_TRUE(PumpUntil([&] { return smsc.CountOf(kEnquireLink | kResponseBit) == 1; }));
  EXPECT_EQ(smsc.CountOf(kDeliverSm | kResponseBit), 0u);
  // The relay reports 5, the number of the unanswered deliver_sm, and not 6, the number of the
  // enquire_link after it.
  EXPECT_EQ(relay.SequenceNumber(), 5u);

  std::u16string text;
  std::string from;
  relay.OnMessageReceived = [&](TtcSMSCRelaySMPP*, const std::string&, uint8_t, uint8_t,
                                const std::string& originator, uint8_t, uint8_t,
                                const std::u16string& smText, TtcEncodingType, const std::string&,
                                const std::string&) {
    text = smText;
    from = originator;
  };
  std::string receiptId;
  uint8_t receiptStatus = 0;
  relay.OnStatusReportReceived = [&](TtcSMSCRelaySMPP*, const std::string& messageId,
                                     const std::string& destination, uint8_t, uint8_t,
                                     const std::string&, uint8_t, uint8_t, uint8_t smStatus,
                                     int32_t, const std::string&) {
    receiptId = messageId;
    receiptStatus = smStatus;
    EXPECT_EQ(destination, "447700900123");
  };
  ASSERT_TRUE(session->Send(deliver(7, 0, "hello")));
  // esm_class 0x04 marks this deliver_sm as a delivery receipt, so it goes to
  // OnStatusReportReceived instead of OnMessageReceived.
  ASSERT_TRUE(session->Send(deliver(8, 0x04, "id:abc sub:001 stat:UNDELIV err:001")));
  ASSERT_TRUE(PumpUntil([&] { return smsc.CountOf(kDeliverSm | kResponseBit) == 2; }));
  EXPECT_EQ(text, u"hello");
  EXPECT_EQ(from, "447700900123");
  EXPECT_EQ(receiptId, "abc");
  // The receipt text's "id:abc" becomes the message id, and "stat:UNDELIV" becomes status 5.
  EXPECT_EQ(receiptStatus, 5);
  const auto all = smsc.Received();
  EXPECT_EQ(all.back().header.SequenceNumber, 8u);
  // A deliver_sm_resp is the 16-octet header plus an empty message_id, one zero octet, 17 in all,
  // and the last one answers sequence 8.
  EXPECT_EQ(all.back().data.size(), 17u);
  EXPECT_EQ(relay.Unbind(), 0);
  relay.Disconnect();
}

TEST(SmscRelay, AnImpossibleLengthFromTheSmscDropsTheConnection) {
  Watchdog dog(30s);
  // 0 and 15 are shorter than the 16-octet header itself; 8193 and 0xFFFFFFFF are expected to be
  // refused as too long, with the connection dropped.
  for (uint32_t length : {0u, 15u, 8193u, 0xFFFFFFFFu}) {
    ScriptedSmsc smsc([length](ScriptedSmsc::Session& s, const ReceivedPdu& p) {
      if (p.header.CommandId == kSubmitSm) {
        TtcSMSCMessageSMPP m;
        m.WriteHeader({length, kSubmitSm | kResponseBit, 0, p.header.SequenceNumber});
        s.Send(m.Data);
      } else {
        ScriptedSmsc::DefaultHandler(s, p);
      }
    });
    TtcSMSCRelaySMPP relay;
    relay.SetResponseTimeOut(60000);
    ASSERT_EQ(ConnectAndBind(relay, smsc.port()), 0);
    std::string id;
    // The long time-out means the submit's wait can only end because the relay dropped the
    // connection over the bad length.
    EXPECT_EQ(Submit(relay, id), kRelayNoResponse) << length;
    EXPECT_EQ(relay.State(), kRelayIdle) << length;
    relay.Disconnect();
  }
}

TEST(SmscRelay, DestructionNeverHangsWhateverTheSessionHolds) {
  Watchdog dog(30s);
  ScriptedSmsc smsc([](ScriptedSmsc::Session& s, const ReceivedPdu& p) {
    if (p.header.CommandId == kUnbind) return;  // never answers an unbind
    ScriptedSmsc::DefaultHandler(s, p);
    if (p.header.CommandId == kBindTransmitter) {
      TtcSMSCMessageSMPP link;
      link.WriteHeader({16, kEnquireLink, 0, 99});
      s.Send(link.Data);  // a request whose copy waits for the window
    }
  });
  {
    // Destroyed while bound with a queued request copy; the destructor must not wait for an
    // unbind_resp or for the window.
    TtcSMSCRelaySMPP bound;
    bound.SetResponseTimeOut(5000);
    ASSERT_EQ(ConnectAndBind(bound, smsc.port()), 0);
  }
  {
    TtcSMSCRelaySMPP connected;
    ASSERT_EQ(connected.Connect("127.0.0.1", smsc.port()), 0);
  }
  {
    TtcSMSCRelaySMPP unbinding;
    unbinding.SetResponseTimeOut(5000);
    ASSERT_EQ(ConnectAndBind(unbinding, smsc.port()), 0);
    unbinding.SetResponseTimeOut(200);  // the unbind goes unanswered
    // The SMSC ignores unbind, so this relay is destroyed while still bound after a timed-out
    // Unbind.
    EXPECT_EQ(unbinding.Unbind(), kRelayNoResponse);
    EXPECT_EQ(unbinding.State(), kRelayBound);
  }
  platform::PumpPendingMessages();  // the revoked copies are gone, nothing runs
  // No enquire_link_resp was ever sent, so the copies of the SMSC's request were dropped with each
  // relay, not run later.
  EXPECT_EQ(smsc.CountOf(kEnquireLink | kResponseBit), 0u);
}

TEST(SmscRelay, ARelayWhoseCreatingThreadEndedStillCompletesItsRequests) {
  Watchdog dog(30s);
  ScriptedSmsc smsc([](ScriptedSmsc::Session& s, const ReceivedPdu& p) {
    ScriptedSmsc::DefaultHandler(s, p);
    if (p.header.CommandId == kBindTransmitter) {
      TtcSMSCMessageSMPP link;
      link.WriteHeader({16, kEnquireLink, 0, 31});
      s.Send(link.Data);  // its copy goes to a window that no longer exists
    }
  });
  // As the intake threads do: the relay is made on a thread that then ends.
  std::unique_ptr<TtcSMSCRelaySMPP> relay;
  // The thread that owned the relay's window ends here, so its window no longer exists by the time
  // the relay is used.
  std::thread maker([&] { relay = std::make_unique<TtcSMSCRelaySMPP>(); });
  maker.join();
  // The relay must still do synchronous requests when its window is gone.
  EXPECT_FALSE(platform::IsMessageWindow(relay->WindowHandle()));
  relay->SetResponseTimeOut(5000);
  ASSERT_EQ(ConnectAndBind(*relay, smsc.port()), 0);
  std::string id;
  EXPECT_EQ(Submit(*relay, id), 0);
  EXPECT_EQ(relay->Unbind(), 0);
  relay->Disconnect();
  relay.reset();
  // The enquire_link the SMSC sent after the bind is never answered, because its copy had no
  // window to run on.
  EXPECT_EQ(smsc.CountOf(kEnquireLink | kResponseBit), 0u);
}

TEST(SmscRelay, TwentyRelaysInParallelAgainstOneSmsc) {
  Watchdog dog(60s);
  ScriptedSmsc smsc;
  constexpr int kRelays = 20;
  // Each relay writes four slots, i*4 to i*4+3, for connect, bind, submit and unbind; 99 marks a
  // slot never written, so a relay that stopped early still fails the check.
  std::vector<int> results(kRelays * 4, 99);
  std::vector<std::string> ids(kRelays);
  std::vector<std::thread> threads;
  for (int i = 0; i < kRelays; ++i) {
    threads.emplace_back([&, i] {
      TtcSMSCRelaySMPP relay;
      relay.SetResponseTimeOut(10000);
      // A very short keep-alive interval puts enquire_link traffic on each connection while its
      // requests are in flight.
      relay.SetKeepAliveInterval(5);  // keep-alive traffic beside the requests
      results[i * 4] = relay.Connect("127.0.0.1", smsc.port());
      results[i * 4 + 1] = relay.Bind("r" + std::to_string(i), "pw", 1, 1, "", 1, 0x34, "");
      results[i * 4 + 2] = Submit(relay, ids[i]);
      results[i * 4 + 3] = relay.Unbind();
      relay.Disconnect();
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kRelays * 4; ++i) EXPECT_EQ(results[i], 0) << "relay " << i / 4;
  // rfind with position 0 only matches at the start, so each id must begin with "id-".
  for (const auto& id : ids) EXPECT_EQ(id.rfind("id-", 0), 0u) << id;
  EXPECT_EQ(smsc.CountOf(kBindTransmitter), static_cast<size_t>(kRelays));
  EXPECT_EQ(smsc.CountOf(kSubmitSm), static_cast<size_t>(kRelays));
  EXPECT_EQ(smsc.CountOf(kUnbind), static_cast<size_t>(kRelays));
}

TEST(SmscRelay, EventNamesFollowTheWindowHandle) {
  TtcSMSCRelaySMPP relay;
  // Event names are built from the window handle, so two relays on one thread get different names.
  const std::string h = std::to_string(relay.WindowHandle());
  EXPECT_NE(relay.WindowHandle(), platform::kNoWindow);
  EXPECT_EQ(relay.KeepAliveEventName(), "smscr-keepalive-" + h);
  EXPECT_EQ(relay.ResponseEventName(), "smscr-response-" + h);
  EXPECT_EQ(relay.AliveIntervalEventName(), "smscr-aliveinterval-" + h);
  EXPECT_TRUE(relay.KeepAlive());
  // Defaults: keep-alive on, interval and response time-out both 10000, ASCII frontend on,
  // synchronous submit.
  EXPECT_EQ(relay.KeepAliveInterval(), 10000);
  EXPECT_EQ(relay.ResponseTimeOut(), 10000);
  EXPECT_TRUE(relay.ASCIIFrontend());
  EXPECT_FALSE(relay.AsyncSubmit());
}

}  // namespace
}  // namespace ostrel::smpp
