/*
 * Runs one SMPP submit on a relay. Run goes through connect, bind and submit, stopping at the
 * first step that returns a nonzero result. SendShortMessage wraps Run so that anything raised
 * becomes a kRaised outcome. Afterwards it always unbinds and disconnects.
 */
#include "alarms/sms_send.h"

#include "alarms/alarm_work_item.h"
#include "alarms/sms_text.h"
#include "platform/inet/connection_failure.h"
#include "platform/net/exchange_deadline.h"

namespace ostrel::alarms {
namespace {

// Passed as the submit's option flags.
constexpr uint16_t kSubmitOptions = 0x0001;  // registered delivery
constexpr uint8_t kBindTransmitter = 1;

// Keeps only the low eight bits: 257 becomes 1 and -1 becomes 255.
uint8_t Byte(int value) { return static_cast<uint8_t>(value); }

SmsOutcome Run(smpp::TtcSMSCRelaySMPP& relay, const SmsSubmit& m,
               const std::function<void()>& on_connected) {
  // For example, a configured 0 gives 5000 ms, which is used for the response time-out and for
  // both deadline arguments.
  const int timeout = AlarmTimeout(m.response_timeout);
  relay.SetResponseTimeOut(timeout);
  // The response time-out bounds the connect and each wait; the whole
  // exchange, unbind included, ends by this deadline.
  relay.SetExchangeDeadline(platform::ExchangeDeadline(timeout, timeout));
  int r = relay.Connect(m.host, m.port);
  if (r != 0) return {SmsStep::kConnect, r, {}};
  // Runs only after a successful connect and before the bind.
  if (on_connected) on_connected();
  r = relay.Bind(m.username, m.password, Byte(m.ton), Byte(m.npi), m.system_type, kBindTransmitter,
                 Byte(m.version), m.oa);
  if (r != 0) return {SmsStep::kBind, r, {}};
  std::string message_id;  // received, not used
  r = relay.SubmitMessage(m.destination, Byte(m.dest_ton), Byte(m.dest_npi), m.oa, Byte(m.orig_ton),
                          Byte(m.orig_npi), SmsTextFromAlarm(m.text), smpp::et7BitText, "",
                          kSubmitOptions, message_id);
  if (r != 0) return {SmsStep::kSubmit, r, {}};
  return {};
}

}  // namespace

SmsOutcome SendShortMessage(smpp::TtcSMSCRelaySMPP& relay, const SmsSubmit& sms,
                            const std::function<void()>& on_connected) {
  SmsOutcome outcome;
  try {
    outcome = Run(relay, sms, on_connected);
  } catch (const std::exception& e) {
    // code stays 0 for a raised failure; only message carries the reason.
    outcome = {SmsStep::kRaised, 0, platform::TrimMessage(e.what())};
  } catch (...) {
    outcome = {SmsStep::kRaised, 0, "Unknown error"};
  }
  // Whatever happened: unbind (nothing is sent when not bound) and close.
  try {
    // Runs after every outcome, even a failed connect. Anything either call raises is swallowed,
    // so the first outcome is what gets returned.
    relay.Unbind();
    relay.Disconnect();
  } catch (...) {
  }
  return outcome;
}

}  // namespace ostrel::alarms
