/*
 * Implements the protocol-neutral parts of a PDU buffer: appending raw octets, reads bounded by
 * ReadLimit, and framing one PDU off a client's receive queue. The bound depends on the virtual
 * HeaderSize and PduLength. A subclass therefore supplies those, and every read, the machine-order
 * integer reads included, stops at the end of the announced PDU. FramePdu fills Data in two steps,
 * header first, then the full length.
 */
#include "smpp/smsc_message.h"

#include <algorithm>
#include <cstring>

#include "smpp/tcp_client.h"

namespace ostrel::smpp {

// Only Client and Data carry over; Status and any subclass fields are those of the new object from
// NewOfSameClass.
std::unique_ptr<TtcSMSCMessage> TtcSMSCMessage::CreateCopy() const {
  auto copy = NewOfSameClass();
  copy->Client = Client;
  copy->Data = Data;
  return copy;
}

void TtcSMSCMessage::AppendBytes(const void* Buffer, size_t Count) {
  const auto* p = static_cast<const uint8_t*>(Buffer);
  Data.insert(Data.end(), p, p + Count);
}

// Example with a 16-octet header and 20 octets of Data: an announced length of 12 gives 16, and
// 100 gives 20. Before a whole header is there, the limit is simply Data's size.
size_t TtcSMSCMessage::ReadLimit() const {
  const size_t header = static_cast<size_t>(HeaderSize());
  if (header == 0 || Data.size() < header) return Data.size();
  const size_t length = static_cast<size_t>(static_cast<uint32_t>(PduLength()));
  return std::min(Data.size(), std::max(length, header));
}

// Example with limit 20: Pos 18 and Count 4 copy 2 octets, zero the other 2 and leave Pos at 20. A
// Pos already past the limit stays where it is.
size_t TtcSMSCMessage::ReadBuf(size_t& Pos, void* Buffer, size_t Count) const {
  const size_t limit = ReadLimit();
  const size_t n = Pos >= limit ? 0 : std::min(Count, limit - Pos);
  if (n > 0) std::memcpy(Buffer, Data.data() + Pos, n);
  if (n < Count) std::memset(static_cast<uint8_t*>(Buffer) + n, 0, Count - n);
  Pos = std::min(Pos + Count, std::max(limit, Pos));
  return n;
}

uint8_t TtcSMSCMessage::ReadByte(size_t& Pos) const {
  uint8_t b = 0;
  ReadBuf(Pos, &b, 1);
  return b;
}

// Works like ReadBuf but without padding: Bytes holds only the n octets in bounds.
void TtcSMSCMessage::ReadBytes(size_t& Pos, size_t Count, TByteDynArray& Bytes) const {
  const size_t limit = ReadLimit();
  const size_t n = Pos >= limit ? 0 : std::min(Count, limit - Pos);
  Bytes.assign(Data.begin() + static_cast<std::ptrdiff_t>(std::min(Pos, Data.size())),
               Data.begin() + static_cast<std::ptrdiff_t>(std::min(Pos, Data.size()) + n));
  Pos = std::min(Pos + Count, std::max(limit, Pos));
}

void TtcSMSCMessage::WriteWord(uint16_t W) { AppendBytes(&W, sizeof W); }
void TtcSMSCMessage::WriteLongWord(uint32_t L) { AppendBytes(&L, sizeof L); }

uint16_t TtcSMSCMessage::ReadWord(size_t& Pos) const {
  uint16_t w = 0;
  ReadBuf(Pos, &w, sizeof w);
  return w;
}

uint32_t TtcSMSCMessage::ReadLongWord(size_t& Pos) const {
  uint32_t l = 0;
  ReadBuf(Pos, &l, sizeof l);
  return l;
}

// Data is first sized to the header alone so PduLength can read it. ReceiveData is called only
// when the whole announced length was peeked; every other outcome leaves a partial copy in Data.
TFraming TtcSMSCMessage::FramePdu(TtcTcpClient& C) {
  Client = &C;
  const int header = HeaderSize();
  Data.assign(static_cast<size_t>(header), 0);
  if (header <= 0 || C.PeekData(Data.data(), header) < header) return TFraming::kIncomplete;
  // The length is checked before anything is sized by it.
  const uint32_t length = static_cast<uint32_t>(PduLength());
  if (length < static_cast<uint32_t>(header) || length > kMaxPduLength) return TFraming::kInvalid;
  Data.assign(length, 0);
  if (C.PeekData(Data.data(), static_cast<int>(length)) < static_cast<int>(length))
    return TFraming::kIncomplete;
  C.ReceiveData(Data.data(), static_cast<int>(length));
  return TFraming::kPdu;
}

// kInvalid and kIncomplete both give false here.
bool TtcSMSCMessage::TakePdu(TtcTcpClient& C) { return FramePdu(C) == TFraming::kPdu; }

}  // namespace ostrel::smpp
