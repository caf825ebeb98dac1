/*
 * Implements SMPP 3.4 on the neutral PDU buffer: integers are big-endian, and the header is four
 * 32-bit words read from offset 0. Builders write a header with length 0, append the body, then
 * patch the length from Data's size. Sequence numbers come from one process-wide atomic counter
 * shared by all objects, and ParseDeliver records the last deliver_sm sequence in another.
 * Incoming PDUs are classified by command_id, responses are parsed for command_status, and
 * deliver_sm bodies are unpacked into TDeliverFields, delivery-receipt text fields included.
 */
#include "smpp/smsc_message_smpp.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>

#include "smpp/gsm_alphabet.h"

namespace ostrel::smpp {
namespace {

// Shared by all objects and threads; the compare-exchange in NextSequenceNumber hands each value
// out once per cycle.
std::atomic<uint32_t> gNextSequence{1};
std::atomic<uint32_t> gLastDeliverSequence{0};

// Sequence numbers stay within 1..kMaxSequence.
constexpr uint32_t kMaxSequence = 0x7FFFFFFF;

uint16_t Swap16(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }
uint32_t Swap32(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
}
// Machine order to big-endian and back.
uint16_t BigEndian16(uint16_t v) {
  // On a little-endian host the swap converts in both directions, so one function serves both
  // reads and writes.
  return std::endian::native == std::endian::little ? Swap16(v) : v;
}
uint32_t BigEndian32(uint32_t v) {
  return std::endian::native == std::endian::little ? Swap32(v) : v;
}

// Trims spaces only; other whitespace stays.
std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  const size_t e = s.find_last_not_of(' ');
  return s.substr(b, e - b + 1);
}

// Maps a receipt stat word to its code. Any unlisted word, an empty one included, gives the same 7
// as UNKNOWN.
uint8_t StatusOf(const std::string& v) {
  static const struct {
    const char* name;
    uint8_t code;
  } kStates[] = {{"DELIVRD", 2}, {"EXPIRED", 3}, {"DELETED", 4}, {"UNDELIV", 5},
                 {"ACCEPTD", 6}, {"UNKNOWN", 7}, {"REJECTD", 8}};
  for (const auto& s : kStates)
    if (v == s.name) return s.code;
  return 7;
}

// Parses a strict signed decimal: an optional sign, then digits only, within int32; anything else
// gives fallback. "-2147483648" is accepted, because the loop allows 0x80000000 and only positive
// results are checked after negation. "+2147483648", "-" and "12a" give fallback.
int32_t DecimalOr(const std::string& v, int32_t fallback) {
  if (v.empty()) return fallback;
  size_t i = 0;
  bool negative = false;
  if (v[0] == '-' || v[0] == '+') {
    negative = v[0] == '-';
    i = 1;
  }
  if (i == v.size()) return fallback;
  long long n = 0;
  for (; i < v.size(); ++i) {
    if (v[i] < '0' || v[i] > '9') return fallback;
    n = n * 10 + (v[i] - '0');
    if (n > 0x80000000LL) return fallback;
  }
  n = negative ? -n : n;
  if (n > 0x7FFFFFFFLL) return fallback;
  return static_cast<int32_t>(n);
}

// One TLV of the optional part; stops when fewer than 4 octets remain and
// clamps the value to what remains.
bool NextTlv(const TByteDynArray& part, size_t& pos, uint16_t& tag, TByteDynArray& value) {
  // Tag and length are big-endian 16-bit values. A value longer than what remains is cut: length
  // 10 with 6 octets left takes 6, and pos reaches the end so the next call stops.
  if (part.size() < pos + 4) return false;
  tag = static_cast<uint16_t>((part[pos] << 8) | part[pos + 1]);
  const size_t length = static_cast<size_t>((part[pos + 2] << 8) | part[pos + 3]);
  pos += 4;
  const size_t n = std::min(length, part.size() - pos);
  value.assign(part.begin() + static_cast<std::ptrdiff_t>(pos),
               part.begin() + static_cast<std::ptrdiff_t>(pos + n));
  pos += n;
  return true;
}

}  // namespace

// The base value comes from the encoding, and each option bit then ORs in its own pattern, so
// several bits combine: etUCS2Text with kOptCoding10 gives 0x08 | 0x10 = 0x18.
uint8_t DataCoding(TtcEncodingType Encoding, uint16_t Options) {
  uint8_t dc = 0x00;
  switch (Encoding) {
    case et7BitText:
      dc = 0x00;
      break;
    case et8BitHexadecimal:
      dc = 0x04;
      break;
    case etUCS2Text:
      dc = 0x08;
      break;
    case etISO88591:
      dc = 0x03;
      break;
    case etISO88595:
      dc = 0x06;
      break;
    case etISO88598:
      dc = 0x07;
      break;
  }
  if (Options & kOptCoding10) dc |= 0x10;
  if (Options & kOptCodingF0) dc |= 0xF0;
  if (Options & kOptCodingF1) dc |= 0xF1;
  if (Options & kOptCodingF2) dc |= 0xF2;
  if (Options & kOptCodingF3) dc |= 0xF3;
  return dc;
}

// Pos is 1-based: the search starts at Text[Pos - 1], and a Pos of 0 or at or past the size ends
// it. The key is what precedes the next colon, the value runs to the next blank, and Pos moves
// past that blank. On "id:123 stat:DELIVRD", Pos 1 gives id and 123 with Pos 8; Pos 8 gives stat
// and DELIVRD with Pos 13; the next call finds no colon. With no blank and an empty key, Value
// keeps its previous contents.
bool NextReceiptField(const std::string& Text, size_t& Pos, std::string& Key, std::string& Value) {
  if (Pos == 0 || Pos >= Text.size()) return false;
  std::string rest = Text.substr(Pos - 1);
  const size_t colon = rest.find(':');
  if (colon == std::string::npos) return false;
  Key = Trim(rest.substr(0, colon));
  Pos += colon + 1;
  rest = rest.substr(colon + 1);
  const size_t blank = rest.find(' ');
  if (blank != std::string::npos) {
    Value = Trim(rest.substr(0, blank + 1));
    Pos += blank + 1;
  } else if (!Key.empty()) {
    Value = Trim(rest);
  }
  return true;
}

// Returns the current value and stores its successor in one compare-exchange, retrying when
// another thread changed it first. A stored 0 or out-of-range value is read as 1, and kMaxSequence
// is followed by 1.
uint32_t TtcSMSCMessageSMPP::NextSequenceNumber() {
  uint32_t current = gNextSequence.load();
  uint32_t next;
  do {
    if (current == 0 || current > kMaxSequence) current = 1;
    next = current >= kMaxSequence ? 1 : current + 1;
  } while (!gNextSequence.compare_exchange_weak(current, next));
  return current;
}

// Out-of-range values, 0 included, restart the counter at 1.
void TtcSMSCMessageSMPP::SetNextSequenceNumber(uint32_t Value) {
  gNextSequence = (Value == 0 || Value > kMaxSequence) ? 1 : Value;
}

uint32_t TtcSMSCMessageSMPP::LastDeliverSequence() { return gLastDeliverSequence.load(); }

std::unique_ptr<TtcSMSCMessage> TtcSMSCMessageSMPP::NewOfSameClass() const {
  return std::make_unique<TtcSMSCMessageSMPP>();
}

void TtcSMSCMessageSMPP::WriteWord(uint16_t W) { TtcSMSCMessage::WriteWord(BigEndian16(W)); }
void TtcSMSCMessageSMPP::WriteLongWord(uint32_t L) {
  TtcSMSCMessage::WriteLongWord(BigEndian32(L));
}
uint16_t TtcSMSCMessageSMPP::ReadWord(size_t& Pos) const {
  return BigEndian16(TtcSMSCMessage::ReadWord(Pos));
}
uint32_t TtcSMSCMessageSMPP::ReadLongWord(size_t& Pos) const {
  return BigEndian32(TtcSMSCMessage::ReadLongWord(Pos));
}

// Data shorter than 4 octets gives 0. A length word with its top bit set becomes a negative int,
// which ReadLimit and FramePdu turn back into a large unsigned length.
int TtcSMSCMessageSMPP::PduLength() const {
  // Read straight from Data: the bounded readers depend on this length.
  if (Data.size() < 4) return 0;
  return static_cast<int>(static_cast<uint32_t>(Data[0]) << 24 | Data[1] << 16 | Data[2] << 8 |
                          Data[3]);
}

// Reads through ReadLongWord, so words beyond ReadLimit come back as 0.
TSmppHeader TtcSMSCMessageSMPP::Header() const {
  TSmppHeader h;
  size_t pos = 0;
  ReadHeader(pos, h);
  return h;
}

// Requests and responses differ only by kResponseBit in command_id. All three bind responses map
// to one kind; any id not listed, such as a deliver_sm response, is ignored.
uint8_t TtcSMSCMessageSMPP::ClassifyPdu() const {
  switch (Header().CommandId) {
    case kDeliverSm:
      return kPduDeliver;
    case kEnquireLink:
      return kPduAcknowledged;
    case kSubmitSm | kResponseBit:
      return kPduSubmitResp;
    case kBindReceiver | kResponseBit:
    case kBindTransmitter | kResponseBit:
    case kBindTransceiver | kResponseBit:
      return kPduBindResp;
    case kUnbind | kResponseBit:
      return kPduUnbindResp;
    case kEnquireLink | kResponseBit:
      return kPduEnquireLinkResp;
    case kGenericNack:
      return kPduGenericNack;
    default:
      return kPduIgnored;
  }
}

void TtcSMSCMessageSMPP::WriteCString(const std::string& S) {
  AppendString(S);
  AppendByte(0);
}

// Stops after the terminating zero or at ReadLimit; a string cut off there is returned without
// error, with Pos at the limit.
void TtcSMSCMessageSMPP::ReadCString(size_t& Pos, std::string& S) const {
  S.clear();
  const size_t limit = ReadLimit();
  while (Pos < limit) {
    const uint8_t b = Data[Pos++];
    if (b == 0) return;
    S.push_back(static_cast<char>(b));
  }
}

// The fields go out big-endian in SMPP order: length, id, status, sequence.
void TtcSMSCMessageSMPP::WriteHeader(const TSmppHeader& H) {
  WriteLongWord(H.CommandLength);
  WriteLongWord(H.CommandId);
  WriteLongWord(H.CommandStatus);
  WriteLongWord(H.SequenceNumber);
}

// Pos is reset to 0 whatever it held, and it ends after the four words, at 16 when they are all
// present.
void TtcSMSCMessageSMPP::ReadHeader(size_t& Pos, TSmppHeader& H) const {
  Pos = 0;
  H.CommandLength = ReadLongWord(Pos);
  H.CommandId = ReadLongWord(Pos);
  H.CommandStatus = ReadLongWord(Pos);
  H.SequenceNumber = ReadLongWord(Pos);
}

// Needs at least four octets in Data, which WriteHeader provides; the final size overwrites the
// placeholder length written first.
void TtcSMSCMessageSMPP::PatchLength() {
  const uint32_t be = BigEndian32(static_cast<uint32_t>(Data.size()));
  std::memcpy(Data.data(), &be, sizeof be);
}

// A header-only PDU's length is known up front, so 16 is written directly and no patch is needed.
void TtcSMSCMessageSMPP::BuildHeaderOnly(uint32_t CommandId) {
  Data.clear();
  WriteHeader({16, CommandId, 0, NextSequenceNumber()});
}

void TtcSMSCMessageSMPP::BuildBind(const std::string& SystemID, const std::string& Password,
                                   uint8_t AddrTON, uint8_t AddrNPI, const std::string& SystemType,
                                   uint8_t BindMode, uint8_t InterfaceVersion,
                                   const std::string& AddressRange) {
  // BindMode 1 binds as transmitter, 2 as receiver, and any other value as transceiver.
  uint32_t id = kBindTransceiver;
  if (BindMode == 1) id = kBindTransmitter;
  if (BindMode == 2) id = kBindReceiver;
  Data.clear();
  WriteHeader({0, id, 0, NextSequenceNumber()});
  WriteCString(SystemID);
  WriteCString(Password);
  WriteCString(SystemType);
  AppendByte(InterfaceVersion);
  AppendByte(AddrTON);
  AppendByte(AddrNPI);
  WriteCString(AddressRange);
  PatchLength();
}

void TtcSMSCMessageSMPP::BuildSubmit(const std::string& Destination, uint8_t DestTON,
                                     uint8_t DestNPI, const std::string& Originator,
                                     uint8_t OrigTON, uint8_t OrigNPI, const std::u16string& SMText,
                                     TtcEncodingType Encoding, const std::string& UserDataHeader,
                                     uint16_t Options, TDateTime ScheduleDeliveryTime,
                                     TDateTime ValidityPeriod, const std::string& ServiceType,
                                     const std::string& OptionalParameters, bool ASCIIFrontend) {
  // An empty time string leaves the field unset; a zero TDateTime gives it, and so does setting
  // neither option bit. The absolute bit wins when both are set.
  const auto timeField = [Options](TDateTime t, uint16_t absolute, uint16_t relative) {
    if (t == 0) return std::string();
    if (Options & absolute) return FormatAbsoluteTime(t);
    if (Options & relative) return FormatRelativeTime(t);
    return std::string();
  };

  // A header that does not parse as hexadecimal still yields octets (0 per bad pair). The
  // esm_class flag below is decided by whether UserDataHeader is empty, not by these octets.
  TByteDynArray header = HexToBytes(UserDataHeader);
  TByteDynArray text;
  switch (Encoding) {
    case et7BitText: {
      // Tables value 1 searches tables 0 and 1, so an extension character becomes escape plus code
      // and anything else a blank.
      const std::string septets = UnicodeToGsm(SMText, 1);
      text.assign(septets.begin(), septets.end());
      break;
    }
    case et8BitHexadecimal: {
      std::string narrow;
      // Only the low byte of each character is kept, so u"0A1f" gives the digits 0A1f and then the
      // octets 0x0A and 0x1F.
      for (char16_t c : SMText) narrow.push_back(static_cast<char>(c & 0xFF));
      text = HexToBytes(narrow);
      break;
    }
    case etUCS2Text:
      text = TextToUCS2Bytes(SMText);
      break;
    default:
      text = TextToIsoBytes(SMText, Encoding);
      break;
  }
  int septetCount = 0;
  TByteDynArray userData;
  // Only 7-bit text sent without ASCIIFrontend is packed. Every other case, 7-bit text under
  // ASCIIFrontend included, keeps one octet per character after the header.
  JoinUserData(header, text, !ASCIIFrontend && Encoding == et7BitText, septetCount, userData);
  // The data is cut to kMaxShortMessage octets before the sm_length octet is taken from its size.
  if (userData.size() > kMaxShortMessage) userData.resize(kMaxShortMessage);

  Data.clear();
  WriteHeader({0, kSubmitSm, 0, NextSequenceNumber()});
  WriteCString(ServiceType);
  AppendByte(OrigTON);
  AppendByte(OrigNPI);
  WriteCString(Originator);
  AppendByte(DestTON);
  AppendByte(DestNPI);
  WriteCString(Destination);
  // esm_class 0x40 flags a user data header at the start of the short message.
  AppendByte(UserDataHeader.empty() ? 0x00 : 0x40);
  AppendByte(0);  // protocol_id
  AppendByte(0);  // priority_flag
  WriteCString(timeField(ScheduleDeliveryTime, kOptScheduleAbsolute, kOptScheduleRelative));
  WriteCString(timeField(ValidityPeriod, kOptValidityAbsolute, kOptValidityRelative));
  AppendByte((Options & kOptRegisteredDelivery) ? 1 : 0);
  AppendByte(0);  // replace_if_present_flag
  AppendByte(DataCoding(Encoding, Options));
  AppendByte(0);  // sm_default_msg_id
  AppendByte(static_cast<uint8_t>(userData.size()));
  AppendByteArray(userData);
  // Optional parameters arrive as hexadecimal text and are appended as octets, unchecked, after
  // the short message.
  AppendByteArray(HexToBytes(OptionalParameters));
  PatchLength();
}

void TtcSMSCMessageSMPP::BuildUnbind() { BuildHeaderOnly(kUnbind); }
void TtcSMSCMessageSMPP::BuildEnquireLink() { BuildHeaderOnly(kEnquireLink); }

// The request is read through its own ReadLongWord, so command_id (offset 4) and sequence (offset
// 12) come in the request's byte order. The response reuses both, with kResponseBit set and status
// 0. Deliver-kind requests get one zero octet, an empty message_id, as their body.
void TtcSMSCMessageSMPP::BuildResponse(const TtcSMSCMessage& Request) {
  size_t pos = 4;
  const uint32_t id = Request.ReadLongWord(pos);
  pos = 12;
  const uint32_t sequence = Request.ReadLongWord(pos);
  const uint8_t kind = Request.ClassifyPdu() & 0x7F;
  Data.clear();
  WriteHeader({0, id | kResponseBit, 0, sequence});
  if (kind == kPduDeliver || kind == kPduRequest2) AppendByte(0);
  PatchLength();
}

// The body of these responses (a system_id at most) is not used.
void TtcSMSCMessageSMPP::ParseBindResp() { Status = static_cast<int32_t>(Header().CommandStatus); }
void TtcSMSCMessageSMPP::ParseUnbindResp() {
  Status = static_cast<int32_t>(Header().CommandStatus);
}

// message_id follows the 16-octet header; a response that carries none leaves MessageID empty.
void TtcSMSCMessageSMPP::ParseSubmitResp() {
  TSmppHeader h;
  size_t pos = 0;
  ReadHeader(pos, h);
  Status = static_cast<int32_t>(h.CommandStatus);
  ReadCString(pos, MessageID);
}

void TtcSMSCMessageSMPP::ParseEnquireLinkResp() { Status = 0; }

// Walks the deliver_sm body field by field in SMPP order; in a truncated PDU, the missing fields
// read as 0 or empty.
void TtcSMSCMessageSMPP::ParseDeliver(TDeliverFields& Out) const {
  Out = TDeliverFields{};
  TSmppHeader h;
  size_t pos = 0;
  ReadHeader(pos, h);
  // Each parsed deliver_sm overwrites the shared value, whichever object or thread parsed it.
  gLastDeliverSequence = h.SequenceNumber;

  std::string dropped;
  ReadCString(pos, dropped);  // service_type
  Out.OrigTON = ReadByte(pos);
  Out.OrigNPI = ReadByte(pos);
  ReadCString(pos, Out.Originator);
  Out.DestTON = ReadByte(pos);
  Out.DestNPI = ReadByte(pos);
  ReadCString(pos, Out.Destination);
  const uint8_t esmClass = ReadByte(pos);
  // Either esm_class bit 0x04 or 0x20 marks a report (2); anything else is a plain message (1).
  Out.ReportKind = (esmClass & 0x24) ? 2 : 1;
  const bool hasHeader = (esmClass & 0x40) != 0;
  ReadByte(pos);              // protocol_id
  ReadByte(pos);              // priority_flag
  ReadCString(pos, dropped);  // schedule_delivery_time
  ReadCString(pos, dropped);  // validity_period
  ReadByte(pos);              // registered_delivery
  ReadByte(pos);              // replace_if_present_flag
  const uint8_t dataCoding = ReadByte(pos);
  // The bits are tested in order: 0x02 or 0x04 gives hexadecimal, then 0x08 UCS-2, and anything
  // else 7-bit text. So 0x03 reads as hexadecimal and 0x08 as UCS-2.
  if (dataCoding & 0x06) {
    Out.Encoding = et8BitHexadecimal;
  } else if (dataCoding & 0x08) {
    Out.Encoding = etUCS2Text;
  } else {
    Out.Encoding = et7BitText;
  }
  ReadByte(pos);  // sm_default_msg_id
  const uint8_t smLength = ReadByte(pos);
  TByteDynArray shortMessage;
  // Takes smLength octets, fewer if the PDU ends first; pos still moves past the full count, up to
  // the limit.
  ReadBytes(pos, smLength, shortMessage);

  TByteDynArray optional;
  // Data.size() is at least what remains, so this takes everything up to ReadLimit as the optional
  // part.
  ReadBytes(pos, Data.size(), optional);
  Out.OptionalParameters = BytesToHex(optional);

  size_t tlvPos = 0;
  uint16_t tag = 0;
  TByteDynArray value;
  bool payloadTaken = false;
  while (NextTlv(optional, tlvPos, tag, value)) {
    // The first payload TLV is used only when the short message itself is empty; later ones are
    // skipped.
    if (tag == kTagMessagePayload && shortMessage.empty() && !payloadTaken) {
      shortMessage = value;
      payloadTaken = true;
    }
  }

  TByteDynArray udh, text;
  // Nothing is unpacked here, so received 7-bit text is read one septet per octet; only the header
  // announced by esm_class is split off.
  SplitUserData(shortMessage, false, hasHeader, 0, udh, text);
  Out.UserDataHeader = BytesToHex(udh);

  std::string narrow;
  // A report keeps its octets one to one as characters, with no decoding.
  if (Out.ReportKind == 2) {
    Out.SMText.assign(text.begin(), text.end());
    narrow.assign(text.begin(), text.end());
  } else {
    switch (Out.Encoding) {
      case et8BitHexadecimal: {
        const std::string hex = BytesToHex(text);
        Out.SMText.assign(hex.begin(), hex.end());
        break;
      }
      case etUCS2Text:
        Out.SMText = UCS2BytesToText(text);
        break;
      default:
        Out.SMText = DecodeReceivedText(text);
        break;
    }
    // The receipt search runs on narrow text: raw octets for 7-bit, otherwise the decoded
    // characters with anything above 0xFF replaced by '?'.
    if (Out.Encoding == et7BitText) {
      narrow.assign(text.begin(), text.end());
    } else {
      for (char16_t c : Out.SMText) narrow.push_back(c <= 0xFF ? static_cast<char>(c) : '?');
    }
  }

  Out.MessageID.clear();
  Out.SMStatus = 0;
  Out.FailureReason = -1;
  // Starts at 1 because NextReceiptField counts from 1. When absent, stat and err keep 0 and -1.
  size_t fieldPos = 1;
  std::string key, fieldValue;
  bool sawId = false, sawStat = false, sawErr = false;
  while (NextReceiptField(narrow, fieldPos, key, fieldValue)) {
    if (key == "id") {
      Out.MessageID = fieldValue;
      sawId = true;
    } else if (key == "stat") {
      Out.SMStatus = StatusOf(fieldValue);
      sawStat = true;
    } else if (key == "err") {
      Out.FailureReason = DecimalOr(fieldValue, -1);
      sawErr = true;
    }
  }
  // Text carrying all of id, stat and err is taken as a report even when esm_class did not mark
  // one.
  if (sawId && sawStat && sawErr) Out.ReportKind = 2;

  // For a report, Originator ends up holding the PDU's destination_addr and Destination its
  // source_addr, with TON and NPI swapped alongside.
  if (Out.ReportKind == 2) {
    std::swap(Out.Destination, Out.Originator);
    std::swap(Out.DestTON, Out.OrigTON);
    std::swap(Out.DestNPI, Out.OrigNPI);
  }
}

}  // namespace ostrel::smpp
