/*
 * Implements the SMPP relay on top of TtcSMSCRelay. Bind runs StartSession, then SendBind, and
 * moves the state to bound only on a 0 result. SubmitMessage builds a submit_sm through
 * BuildSendAndWait and keeps the returned message_id under idMu_. The two receive overrides run on
 * the window thread: each casts the PDU to the SMPP type, parses it and passes its fields to
 * whichever event is assigned.
 */
#include "smpp/smsc_relay_smpp.h"

namespace ostrel::smpp {

// The factory makes every message the base creates an SMPP message, which the static_casts below
// rely on.
TtcSMSCRelaySMPP::TtcSMSCRelaySMPP()
    : TtcSMSCRelay([] { return std::make_unique<TtcSMSCMessageSMPP>(); }, "smpp") {}

// Stops the base's threads and window before this class's members and events are destroyed, so no
// handler reaches them half-destroyed.
TtcSMSCRelaySMPP::~TtcSMSCRelaySMPP() { StopAll(); }

std::string TtcSMSCRelaySMPP::MessageID() const {
  std::lock_guard<std::mutex> lock(idMu_);
  return messageId_;
}

int TtcSMSCRelaySMPP::Bind(const std::string& SystemID, const std::string& Password,
                           uint8_t AddrTON, uint8_t AddrNPI, const std::string& SystemType,
                           uint8_t BindMode, uint8_t InterfaceVersion,
                           const std::string& AddressRange) {
  int result = StartSession();
  // StartSession gives -2 outside state 1; testing the state instead of the result lets a call
  // made in state 2 go straight on to the bind.
  if (State() != kRelaySession) return result;
  result = SendBind(SystemID, Password, AddrTON, AddrNPI, SystemType, BindMode, InterfaceVersion,
                    AddressRange);
  // AdvanceState changes nothing unless the state is still 2 after the wait.
  if (result == 0) AdvanceState(kRelaySession, kRelayBound);
  return result;
}

int TtcSMSCRelaySMPP::SendBind(const std::string& SystemID, const std::string& Password,
                               uint8_t AddrTON, uint8_t AddrNPI, const std::string& SystemType,
                               uint8_t BindMode, uint8_t InterfaceVersion,
                               const std::string& AddressRange) {
  return BuildSendAndWait(
      TEvent::kResponse,
      [&](TtcSMSCMessage& m) {
        static_cast<TtcSMSCMessageSMPP&>(m).BuildBind(SystemID, Password, AddrTON, AddrNPI,
                                                      SystemType, BindMode, InterfaceVersion,
                                                      AddressRange);
      },
      kRelaySession);
}

int TtcSMSCRelaySMPP::SubmitMessage(const std::string& Destination, uint8_t DestTON,
                                    uint8_t DestNPI, const std::string& Originator, uint8_t OrigTON,
                                    uint8_t OrigNPI, const std::u16string& SMText,
                                    TtcEncodingType Encoding, const std::string& UserDataHeader,
                                    uint16_t Options, std::string& MessageID) {
  // Read once, so one value applies to the whole PDU.
  const bool ascii = ASCIIFrontend();
  ClearAsyncSubmit();
  std::string id;
  const int result = BuildSendAndWait(
      TEvent::kResponse,
      [&](TtcSMSCMessage& m) {
        static_cast<TtcSMSCMessageSMPP&>(m).BuildSubmit(
            Destination, DestTON, DestNPI, Originator, OrigTON, OrigNPI, SMText, Encoding,
            UserDataHeader, Options, 0, 0, "", "", ascii);
      },
      kRelayBound, &id);
  {
    // Stored whatever the result, so after a failed or refused submit MessageID() gives whatever
    // BuildSendAndWait left in id, empty if it wrote nothing.
    std::lock_guard<std::mutex> lock(idMu_);
    messageId_ = id;
  }
  MessageID = id;
  return result;
}

bool TtcSMSCRelaySMPP::DeliverReceived(TtcSMSCMessage& Request) {
  TDeliverFields f;
  static_cast<TtcSMSCMessageSMPP&>(Request).ParseDeliver(f);
  // Kind 1 is an ordinary short message; any other kind is handled as a delivery receipt.
  if (f.ReportKind == 1) {
    // With no handler, false leaves this deliver_sm unanswered.
    if (!OnMessageReceived) return false;
    OnMessageReceived(this, f.Destination, f.DestTON, f.DestNPI, f.Originator, f.OrigTON, f.OrigNPI,
                      f.SMText, f.Encoding, f.UserDataHeader, f.OptionalParameters);
    return true;
  }
  if (!OnStatusReportReceived) return false;
  OnStatusReportReceived(this, f.MessageID, f.Destination, f.DestTON, f.DestNPI, f.Originator,
                         f.OrigTON, f.OrigNPI, f.SMStatus, f.FailureReason, f.OptionalParameters);
  return true;
}

bool TtcSMSCRelaySMPP::SubmitRespReceived(TtcSMSCMessage& Response) {
  auto& resp = static_cast<TtcSMSCMessageSMPP&>(Response);
  resp.ParseSubmitResp();
  if (OnSubmitMessageRespAsyncReceived) {
    OnSubmitMessageRespAsyncReceived(this, resp.Header().SequenceNumber, resp.Status,
                                     resp.MessageID);
  }
  // True whether or not a handler is assigned.
  return true;
}

}  // namespace ostrel::smpp
