// TtcSMSCRelaySMPP: the SMPP 3.4 relay (ESME side): Connect, Bind, any number
// of SubmitMessage, Unbind, Disconnect, with enquire_link keep-alive and
// events for received short messages and delivery receipts. Results and
// threading as TtcSMSCRelay; the events are raised on the creating thread
// while it dispatches window messages.
#pragma once

#include <functional>
#include <string>

#include "smpp/smsc_message_smpp.h"
#include "smpp/smsc_relay.h"

namespace ostrel::smpp {

class TtcSMSCRelaySMPP : public TtcSMSCRelay {
 public:
  using TMessageReceivedEvent =
      std::function<void(TtcSMSCRelaySMPP* Sender, const std::string& Destination, uint8_t DestTON,
                         uint8_t DestNPI, const std::string& Originator, uint8_t OrigTON,
                         uint8_t OrigNPI, const std::u16string& SMText, TtcEncodingType Encoding,
                         const std::string& UserDataHeader, const std::string& OptionalParameters)>;
  using TSubmitMessageRespAsyncReceivedEvent = std::function<void(
      TtcSMSCRelaySMPP* Sender, uint32_t SequenceNumber, int Status, const std::string& MessageID)>;
  using TStatusReportReceivedEvent = std::function<void(
      TtcSMSCRelaySMPP* Sender, const std::string& MessageID, const std::string& Destination,
      uint8_t DestTON, uint8_t DestNPI, const std::string& Originator, uint8_t OrigTON,
      uint8_t OrigNPI, uint8_t SMStatus, int32_t FailureReason,
      const std::string& OptionalParameters)>;

  TtcSMSCRelaySMPP();
  ~TtcSMSCRelaySMPP() override;

  // Starts the session (state 1) and, in state 2, binds; 0 makes state 3. A
  // failed bind leaves state 2 with the threads running.
  int Bind(const std::string& SystemID, const std::string& Password, uint8_t AddrTON,
           uint8_t AddrNPI, const std::string& SystemType, uint8_t BindMode,
           uint8_t InterfaceVersion, const std::string& AddressRange);

  // Builds the submit_sm (drawing a sequence number even when refused) and, in
  // state 3, sends it and waits. MessageID gets the message_id of the last
  // submit_sm_resp received.
  int SubmitMessage(const std::string& Destination, uint8_t DestTON, uint8_t DestNPI,
                    const std::string& Originator, uint8_t OrigTON, uint8_t OrigNPI,
                    const std::u16string& SMText, TtcEncodingType Encoding,
                    const std::string& UserDataHeader, uint16_t Options, std::string& MessageID);

  std::string MessageID() const;
  bool ASCIIFrontend() const { return asciiFrontend_.load(); }
  void SetASCIIFrontend(bool Value) { asciiFrontend_ = Value; }

  // Writing sets the process-wide next sequence number; reading gives the
  // sequence_number of the last deliver_sm parsed in the process.
  uint32_t SequenceNumber() const { return TtcSMSCMessageSMPP::LastDeliverSequence(); }
  void SetSequenceNumber(uint32_t Value) { TtcSMSCMessageSMPP::SetNextSequenceNumber(Value); }

  TMessageReceivedEvent OnMessageReceived;
  TSubmitMessageRespAsyncReceivedEvent OnSubmitMessageRespAsyncReceived;
  TStatusReportReceivedEvent OnStatusReportReceived;

 protected:
  // The bind PDU from OutMessage, then the wait for its response (state 2
  // only, else -2); Bind's second step.
  int SendBind(const std::string& SystemID, const std::string& Password, uint8_t AddrTON,
               uint8_t AddrNPI, const std::string& SystemType, uint8_t BindMode,
               uint8_t InterfaceVersion, const std::string& AddressRange);
  bool DeliverReceived(TtcSMSCMessage& Request) override;
  bool SubmitRespReceived(TtcSMSCMessage& Response) override;

 private:
  mutable std::mutex idMu_;
  std::string messageId_;
  std::atomic<bool> asciiFrontend_{true};
};

}  // namespace ostrel::smpp
