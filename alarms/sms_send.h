// The one short-message send of the SMS alarm item and the manager's SMS
// test, on a relay in state 0.
//
// SendShortMessage sets the relay's response time-out (0 or negative: 5000
// ms) and the exchange's deadline (ExchangeBudget: three of those), connects, calls on_connected,
// binds as a transmitter (TON, NPI and version as one byte each, OA as the address range), submits
// the text (read as wide text and cut to 160 GSM septets, sms_text.h) with registered delivery,
// then unbinds and disconnects in every case, leaving the relay idle. The outcome names the first
// step whose relay result was not 0 with that result, or kRaised with the message of whatever
// raised.
//
// The system ID and password go to the bind only with authentication on
// (BindCredential), for the item and the test alike.
#pragma once

#include <functional>
#include <string>

#include "smpp/smsc_relay_smpp.h"

namespace ostrel::alarms {

enum class SmsStep { kSent, kConnect, kBind, kSubmit, kRaised };

struct SmsOutcome {
  SmsStep step = SmsStep::kSent;
  int code = 0;         // the relay's result of that step
  std::string message;  // kRaised: the failure's message, trimmed
  bool Sent() const { return step == SmsStep::kSent; }
};

struct SmsSubmit {
  std::string host;
  int port = 0;
  std::string username;
  std::string password;
  std::string oa;
  std::string destination;
  std::string text;  // 8-bit
  int version = 0;
  std::string system_type;
  int ton = 0, npi = 0, dest_ton = 0, dest_npi = 0, orig_ton = 0, orig_npi = 0;
  int response_timeout = 0;
};

inline std::string BindCredential(bool use_auth, std::string value) {
  return use_auth ? std::move(value) : std::string();
}

SmsOutcome SendShortMessage(smpp::TtcSMSCRelaySMPP& relay, const SmsSubmit& sms,
                            const std::function<void()>& on_connected = {});

}  // namespace ostrel::alarms
