// ThreadSMS: one alarm as one short message through an SMPP 3.4 bind.
//
// Execute runs, on the relay, Connect, Bind (transmitter, OA as the address
// range), SubmitMessage (7-bit GSM text, options 0x0001), and in every case
// Unbind and Disconnect. The text is the alarm text read as wide text and cut
// to 160 GSM septets (alarms/sms_text.h). Results:
//   "[SMPP Alarm Sent Succeed]";
//   "[ERR00801 : SMPP Connection Failed, ... : <code>]" for Connect,
//   "[ERR00802 : SMPP Binding Failed, ... : <code>]" for Bind,
//   "[ERR00803 : SMPP Sending Failed, ... : <code>]" for SubmitMessage,
//   with the relay's result in decimal (a Windows socket number, -1 no
//   response, -2 wrong state, -3 generic_nack, or the SMSC's status);
//   "[<Host>:<Port> SMPP Alarm Connection Error:<message>]" when anything
//   raises.
// A connect that found no descriptor gives "[<Host>:<Port> SMPP Alarm
// Connection Error:" + the descriptor shortage text + "]", never ERR00801.
// Until Execute runs the item is not succeeded, "Error", no text.
//
// The item owns its relay from construction; the relay goes with the item,
// whether or not Execute ran, so relays never pile up in a long-running
// collector. The relay holds descriptors only while connected: a run holds
// two of the alarms' share (alarm_work_item.h), the socket and its wake-up
// descriptor, and a built item none. Username and Password are kept only
// with UseAuth.
#pragma once

#include <memory>
#include <string>

#include "alarms/alarm_work_item.h"
#include "smpp/smsc_relay_smpp.h"

namespace ostrel::alarms {

class ThreadSMS : public TAlarmWorkItem {
 public:
  ThreadSMS(std::unique_ptr<smpp::TtcSMSCRelaySMPP> relay, std::string host, int port,
            bool use_auth, std::string username, std::string password, std::string oa,
            std::string dest_address, std::string text, int version, std::string system_type,
            int ton, int npi, int dest_ton, int dest_npi, int orig_ton, int orig_npi,
            int response_timeout);

  std::unique_ptr<smpp::TtcSMSCRelaySMPP> Relay;
  std::string Host;
  int Port = 0;
  std::string Username;
  std::string Password;
  std::string OA;
  std::string DestAddress;
  std::string Text;
  int Version = 0;
  std::string SystemType;
  int TON = 0, NPI = 0, DestTON = 0, DestNPI = 0, OrigTON = 0, OrigNPI = 0;
  int ResponseTimeout = 5000;  // ms; 0 or negative given: 5000
  static constexpr std::size_t kRunDescriptors = 2;

 protected:
  void Execute() override;
};

}  // namespace ostrel::alarms
