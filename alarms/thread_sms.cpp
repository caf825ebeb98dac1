#include "alarms/thread_sms.h"

#include <stdexcept>

#include "alarms/sms_text.h"
#include "platform/inet/connection_failure.h"

namespace ostrel::alarms {
namespace {

constexpr uint16_t kSubmitOptions = 0x0001;  // registered delivery
constexpr uint8_t kBindTransmitter = 1;

uint8_t Byte(int value) { return static_cast<uint8_t>(value); }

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
      Username(use_auth ? std::move(username) : std::string()),
      Password(use_auth ? std::move(password) : std::string()),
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
  if (Relay) Relay->SetCancelSignal(Canceller());
}

void ThreadSMS::Execute() {
  Begin();
  try {
    if (!Relay) throw std::logic_error("no SMSC relay");
    Relay->SetResponseTimeOut(ResponseTimeout);
    int r = Relay->Connect(Host, Port);
    if (r != 0) {
      Fail(
          Coded("ERR00801 : SMPP Connection Failed, please make sure SMPP URL and port are "
                "correct.",
                r));
    } else if ((r = Relay->Bind(Username, Password, Byte(TON), Byte(NPI), SystemType,
                                kBindTransmitter, Byte(Version), OA)) != 0) {
      Fail(
          Coded("ERR00802 : SMPP Binding Failed, please make sure username, password, "
                "TON/NPI/System Type/Version/OA are correct.",
                r));
    } else {
      std::string message_id;  // received, not used
      r = Relay->SubmitMessage(DestAddress, Byte(DestTON), Byte(DestNPI), OA, Byte(OrigTON),
                               Byte(OrigNPI), SmsTextFromAlarm(Text), smpp::et7BitText, "",
                               kSubmitOptions, message_id);
      if (r != 0) {
        Fail(
            Coded("ERR00803 : SMPP Sending Failed, please make sure Dest TON/NPI and Orig "
                  "TON/NPI are correct.",
                  r));
      } else {
        Succeed("[SMPP Alarm Sent Succeed]");
      }
    }
  } catch (const std::exception& e) {
    Fail("[" + Host + ":" + std::to_string(Port) +
         " SMPP Alarm Connection Error:" + platform::TrimMessage(e.what()) + "]");
  } catch (...) {
    Fail("[" + Host + ":" + std::to_string(Port) + " SMPP Alarm Connection Error:Unknown error]");
  }
  // Whatever happened: unbind (nothing is sent when not bound) and close.
  if (Relay) {
    try {
      Relay->Unbind();
      Relay->Disconnect();
    } catch (...) {
    }
  }
}

}  // namespace ostrel::alarms
