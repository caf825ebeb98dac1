/*
 * Runs one SMPP alarm. The constructor takes ownership of the relay and stores the bind and
 * address settings, passing the credentials through BindCredential with use_auth and the response
 * timeout through AlarmTimeout. Execute claims descriptors, hands everything to SendShortMessage
 * and turns its SmsOutcome into the item's result text.
 */
#include "alarms/thread_sms.h"

#include "alarms/sms_send.h"
#include "platform/net/socket_errors.h"

namespace ostrel::alarms {
namespace {

// Wraps a message and a code, e.g. Coded("X", 5) gives "[X : 5]".
std::string Coded(const char* text, int code) {
  return std::string("[") + text + " : " + std::to_string(code) + "]";
}

}  // namespace

ThreadSMS::ThreadSMS(std::unique_ptr<smpp::TtcSMSCRelaySMPP> relay, std::string host, int port,
                     bool use_auth, std::string username, std::string password, std::string oa,
                     std::string dest_address, std::string text, int version,
                     std::string system_type, int ton, int npi, int dest_ton, int dest_npi,
                     int orig_ton, int orig_npi, int response_timeout)
    : Relay(std::move(relay)),
      Host(std::move(host)),
      Port(port),
      Username(BindCredential(use_auth, std::move(username))),
      Password(BindCredential(use_auth, std::move(password))),
      OA(std::move(oa)),
      DestAddress(std::move(dest_address)),
      Text(std::move(text)),
      Version(version),
      SystemType(std::move(system_type)),
      TON(ton),
      NPI(npi),
      DestTON(dest_ton),
      DestNPI(dest_npi),
      OrigTON(orig_ton),
      OrigNPI(orig_npi),
      ResponseTimeout(AlarmTimeout(response_timeout)) {
  // The cancel signal is given only to a relay that exists; a null relay is left for Execute to
  // report.
  if (Relay) Relay->SetCancelSignal(Canceller());
}

void ThreadSMS::Execute() {
  Begin();
  // Opening bracket with host and port; each message that uses it closes the bracket itself.
  const std::string where = "[" + Host + ":" + std::to_string(Port);
  if (!Relay) {
    Fail(where + " SMPP Alarm Connection Error:no SMSC relay]");
    // Returns before any descriptor is claimed.
    return;
  }
  // Without the two descriptors no connect is tried: a kConnect outcome carrying kWsaEmfile is
  // built instead, so the switch reports the shortage.
  const platform::DescriptorClaim descriptors = RunDescriptors(kRunDescriptors);
  const SmsOutcome sent =
      descriptors ? SendShortMessage(*Relay, {Host, Port, Username, Password, OA, DestAddress, Text,
                                              Version, SystemType, TON, NPI, DestTON, DestNPI,
                                              OrigTON, OrigNPI, ResponseTimeout})
                  : SmsOutcome{SmsStep::kConnect, platform::kWsaEmfile, {}};
  switch (sent.step) {
    case SmsStep::kSent:
      Succeed("[SMPP Alarm Sent Succeed]");
      break;
    case SmsStep::kConnect:
      // Not the SMSC's address: the process had no descriptor for it.
      if (sent.code == platform::kWsaEmfile) {
        Fail(where + " SMPP Alarm Connection Error:" + platform::DescriptorShortageText() + "]");
        break;
      }
      Fail(
          Coded("ERR00801 : SMPP Connection Failed, please make sure SMPP URL and port are "
                "correct.",
                sent.code));
      break;
    case SmsStep::kBind:
      Fail(
          Coded("ERR00802 : SMPP Binding Failed, please make sure username, password, "
                "TON/NPI/System Type/Version/OA are correct.",
                sent.code));
      break;
    case SmsStep::kSubmit:
      Fail(
          Coded("ERR00803 : SMPP Sending Failed, please make sure Dest TON/NPI and Orig "
                "TON/NPI are correct.",
                sent.code));
      break;
    // kRaised carries the exception's message rather than a code.
    case SmsStep::kRaised:
      Fail(where + " SMPP Alarm Connection Error:" + sent.message + "]");
      break;
  }
}

}  // namespace ostrel::alarms
