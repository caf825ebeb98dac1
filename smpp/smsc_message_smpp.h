// TtcSMSCMessageSMPP: the SMPP 3.4 form of the PDU buffer. Big-endian
// integers, C-octet strings, the ESME's builders (bind, submit_sm, unbind,
// enquire_link, generic responses), the classification of a received PDU, the
// response parsers and the deliver_sm parser with delivery receipts.
//
// Builders always produce a PDU and parsers always produce values: malformed
// input gives what could be read inside the PDU. The sequence counter and the
// last deliver sequence are process-wide and atomic.
#pragma once

#include <cstdint>
#include <string>

#include "smpp/smpp_time.h"
#include "smpp/smsc_message.h"

namespace ostrel::smpp {

// command_id values.
enum : uint32_t {
  kGenericNack = 0x80000000,
  kBindReceiver = 0x00000001,
  kBindTransmitter = 0x00000002,
  kSubmitSm = 0x00000004,
  kDeliverSm = 0x00000005,
  kUnbind = 0x00000006,
  kBindTransceiver = 0x00000009,
  kEnquireLink = 0x00000015,
  kResponseBit = 0x80000000,
};

// SubmitOptions bits.
enum : uint16_t {
  kOptRegisteredDelivery = 0x0001,
  kOptCoding10 = 0x0002,
  kOptScheduleRelative = 0x0004,
  kOptScheduleAbsolute = 0x0008,
  kOptValidityRelative = 0x0010,
  kOptValidityAbsolute = 0x0020,
  kOptCodingF0 = 0x0040,
  kOptCodingF1 = 0x0080,
  kOptCodingF2 = 0x0100,
  kOptCodingF3 = 0x0200,
};

// TLV tags that ParseDeliver knows.
enum : uint16_t {
  kTagReceiptedMessageId = 0x001E,
  kTagNetworkErrorCode = 0x0423,
  kTagMessagePayload = 0x0424,
  kTagMessageState = 0x0427,
};

// The largest short_message; longer user data is cut here so that sm_length
// always equals the octets written.
inline constexpr size_t kMaxShortMessage = 254;

struct TSmppHeader {
  uint32_t CommandLength = 0;
  uint32_t CommandId = 0;
  uint32_t CommandStatus = 0;
  uint32_t SequenceNumber = 0;
};

// What ParseDeliver gives, in its order.
struct TDeliverFields {
  uint8_t ReportKind = 1;  // 1 short message, 2 delivery receipt
  std::string MessageID;
  std::string Destination;
  uint8_t DestTON = 0;
  uint8_t DestNPI = 0;
  std::string Originator;
  uint8_t OrigTON = 0;
  uint8_t OrigNPI = 0;
  std::u16string SMText;
  TtcEncodingType Encoding = et7BitText;
  std::string UserDataHeader;      // hexadecimal
  std::string OptionalParameters;  // hexadecimal
  uint8_t SMStatus = 0;
  int32_t FailureReason = -1;
};

// data_coding for an encoding and the OR bits of SubmitOptions.
uint8_t DataCoding(TtcEncodingType Encoding, uint16_t Options);

// One "key:value" field of a receipt text from Pos (1-based, in and out).
bool NextReceiptField(const std::string& Text, size_t& Pos, std::string& Key, std::string& Value);

class TtcSMSCMessageSMPP : public TtcSMSCMessage {
 public:
  std::string MessageID;

  // Hands out the counter and advances it, 0x7FFFFFFF wrapping to 1.
  static uint32_t NextSequenceNumber();
  // Sets the next number handed out; values outside 1..0x7FFFFFFF give 1.
  static void SetNextSequenceNumber(uint32_t Value);
  // sequence_number of the last deliver_sm parsed in the process (0 before).
  static uint32_t LastDeliverSequence();

  void WriteWord(uint16_t W) override;
  void WriteLongWord(uint32_t L) override;
  uint16_t ReadWord(size_t& Pos) const override;
  uint32_t ReadLongWord(size_t& Pos) const override;

  int HeaderSize() const override { return 16; }
  int PduLength() const override;
  uint8_t ClassifyPdu() const override;

  void WriteCString(const std::string& S);
  void ReadCString(size_t& Pos, std::string& S) const;
  void WriteHeader(const TSmppHeader& H);
  void ReadHeader(size_t& Pos, TSmppHeader& H) const;
  TSmppHeader Header() const;

  void BuildBind(const std::string& SystemID, const std::string& Password, uint8_t AddrTON,
                 uint8_t AddrNPI, const std::string& SystemType, uint8_t BindMode,
                 uint8_t InterfaceVersion, const std::string& AddressRange);
  void BuildSubmit(const std::string& Destination, uint8_t DestTON, uint8_t DestNPI,
                   const std::string& Originator, uint8_t OrigTON, uint8_t OrigNPI,
                   const std::u16string& SMText, TtcEncodingType Encoding,
                   const std::string& UserDataHeader, uint16_t Options,
                   TDateTime ScheduleDeliveryTime, TDateTime ValidityPeriod,
                   const std::string& ServiceType, const std::string& OptionalParameters,
                   bool ASCIIFrontend);
  void BuildUnbind() override;
  void BuildEnquireLink() override;
  void BuildResponse(const TtcSMSCMessage& Request) override;

  void ParseBindResp() override;
  void ParseSubmitResp() override;
  void ParseUnbindResp() override;
  void ParseEnquireLinkResp() override;
  void ParseDeliver(TDeliverFields& Out) const;
  std::string ResponseMessageID() const override { return MessageID; }

 protected:
  std::unique_ptr<TtcSMSCMessage> NewOfSameClass() const override;

 private:
  void BuildHeaderOnly(uint32_t CommandId);
  void PatchLength();
};

}  // namespace ostrel::smpp
