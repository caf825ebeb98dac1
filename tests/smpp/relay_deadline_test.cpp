// An SMSC that stays silent or drips its responses cannot hold a caller of
// the relay beyond the exchange's deadline, whatever the response time-out.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "platform/net/socket_errors.h"
#include "smpp/smsc_relay_smpp.h"
#include "tests/smpp/scripted_smsc.h"
#include "tests/smpp/watchdog.h"

namespace ostrel::smpp {
namespace {

using namespace std::chrono_literals;
using testing::ReceivedPdu;
using testing::ScriptedSmsc;
using testing::Watchdog;
using Clock = std::chrono::steady_clock;

TByteDynArray CStr(const std::string& s) {
  TByteDynArray b(s.begin(), s.end());
  b.push_back(0);
  return b;
}

// Each response an octet every 300 ms: an octet arrives long before the
// response time-out, the whole response long after the deadline.
void DripResponses(ScriptedSmsc::Session& s, const ReceivedPdu& p) {
  if (p.header.CommandId == kEnquireLink) return;
  const TByteDynArray body = CStr("SMSC");
  TtcSMSCMessageSMPP m;
  m.WriteHeader({static_cast<uint32_t>(16 + body.size()), p.header.CommandId | kResponseBit, 0,
                 p.header.SequenceNumber});
  m.AppendByteArray(body);
  for (uint8_t octet : m.Data) {
    if (!s.Send({octet})) return;
    std::this_thread::sleep_for(300ms);
  }
}

TEST(SmscRelayDeadline, SilentOrDrippingSmscEndsTheWaitAtTheDeadline) {
  Watchdog dog(60s);
  struct Case {
    const char* name;
    ScriptedSmsc::Handler handler;
  } cases[] = {
      {"silent", [](ScriptedSmsc::Session&, const ReceivedPdu&) {}},
      {"dripping", DripResponses},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSmsc smsc(c.handler);
    TtcSMSCRelaySMPP relay;
    relay.SetKeepAlive(false);
    relay.SetResponseTimeOut(60000);
    const Clock::time_point start = Clock::now();
    relay.SetExchangeDeadline(start + 2s);
    ASSERT_EQ(relay.Connect("127.0.0.1", smsc.port()), 0);
    EXPECT_EQ(relay.Bind("ostrel", "secret", 1, 1, "", 1, 0x34, ""), kRelayNoResponse);
    EXPECT_LT(Clock::now() - start, 8s);
    relay.Disconnect();
    // Past the deadline nothing waits at all, a connect included.
    EXPECT_EQ(relay.Connect("127.0.0.1", smsc.port()), platform::kWsaEtimedout);
    EXPECT_EQ(relay.State(), kRelayIdle);
  }
}

}  // namespace
}  // namespace ostrel::smpp
