// TtcSMSCMessage: a protocol-neutral PDU buffer with append and bounded read
// helpers, the framing of one whole PDU out of a client's receive queue, and
// the virtual operations a protocol fills in (byte order, header size and
// length, classification, builders, response parsers).
//
// Reads never pass the end of the PDU (the smaller of Data's size and the
// header's length once a header is there): a read past it yields zeros and an
// empty string. Objects are not locked; the relay decides who touches them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "smpp/short_message_encoding.h"

namespace ostrel::smpp {

class TtcTcpClient;

// PDU kinds as ClassifyPdu answers them.
enum TPduKind : uint8_t {
  kPduIgnored = 0,
  kPduDeliver = 1,       // a request the window thread handles
  kPduRequest2 = 2,      // never produced by SMPP
  kPduAcknowledged = 3,  // a request only acknowledged (enquire_link)
  kPduSubmitResp = 4,
  kPduKeepAliveResp2 = 5,  // never produced by SMPP
  kPduBindResp = 6,
  kPduUnbindResp = 7,
  kPduEnquireLinkResp = 8,
  kPduNack9 = 9,
  kPduGenericNack = 10,
};

// Outcome of framing.
enum class TFraming { kIncomplete, kPdu, kInvalid };

class TtcSMSCMessage {
 public:
  // Largest PDU the receive queue can hold.
  static constexpr uint32_t kMaxPduLength = 8192;

  TtcSMSCMessage() = default;
  virtual ~TtcSMSCMessage() = default;

  TByteDynArray Data;
  TtcTcpClient* Client = nullptr;  // not owned
  int32_t Status = 0;

  // A new object of the same class with Source's Client and a copy of Data.
  virtual std::unique_ptr<TtcSMSCMessage> CreateCopy() const;

  void AppendBytes(const void* Buffer, size_t Count);
  void AppendChar(char C) { Data.push_back(static_cast<uint8_t>(C)); }
  void AppendByte(uint8_t B) { Data.push_back(B); }
  void AppendString(const std::string& S) { AppendBytes(S.data(), S.size()); }
  void AppendByteArray(const TByteDynArray& A) { Data.insert(Data.end(), A.begin(), A.end()); }

  // Bounded reads; Pos advances past what was there to read.
  size_t ReadBuf(size_t& Pos, void* Buffer, size_t Count) const;
  char ReadChar(size_t& Pos) const { return static_cast<char>(ReadByte(Pos)); }
  uint8_t ReadByte(size_t& Pos) const;
  void ReadBytes(size_t& Pos, size_t Count, TByteDynArray& Bytes) const;

  // Integers in the protocol's byte order (machine order here).
  virtual void WriteWord(uint16_t W);
  virtual void WriteLongWord(uint32_t L);
  virtual uint16_t ReadWord(size_t& Pos) const;
  virtual uint32_t ReadLongWord(size_t& Pos) const;

  // Moves one whole PDU from the client's queue into Data. False
  // leaves the queue as it was.
  virtual bool TakePdu(TtcTcpClient& C);
  // The same, telling a header whose length can never be a PDU (below
  // HeaderSize or above kMaxPduLength) from one still incomplete.
  TFraming FramePdu(TtcTcpClient& C);

  virtual int HeaderSize() const { return 0; }
  // The length the header in Data announces.
  virtual int PduLength() const { return 0; }
  virtual uint8_t ClassifyPdu() const { return kPduIgnored; }
  // Called on both message objects when a session starts.
  virtual void PrepareSession() {}

  // Builders replace Data with a whole PDU; a response carries the request's
  // sequence number.
  virtual void BuildUnbind() = 0;
  virtual void BuildEnquireLink() = 0;
  virtual void BuildResponse(const TtcSMSCMessage& Request) = 0;

  // Response parsers; each sets Status from the PDU in Data.
  virtual void ParseKeepAliveResp2() { Status = 0; }
  virtual void ParseEnquireLinkResp() { Status = 0; }
  virtual void ParseSubmitResp() { Status = 0; }
  virtual void ParseBindResp() { Status = 0; }
  virtual void ParseUnbindResp() { Status = 0; }

  // message_id of the last submit response parsed by this object.
  virtual std::string ResponseMessageID() const { return std::string(); }

 protected:
  // One past the last octet a read may touch.
  size_t ReadLimit() const;
  virtual std::unique_ptr<TtcSMSCMessage> NewOfSameClass() const = 0;
};

}  // namespace ostrel::smpp
