/*
 * Tests the SMPP codec in TtcSMSCMessageSMPP. It builds bind, submit, unbind, enquire-link and
 * response PDUs and compares them with expected bytes, classifies received PDUs, parses responses
 * and deliver_sm bodies (receipts and optional parameters included), and formats SMPP times. Small
 * helpers assemble received PDUs from a header and a body and read built PDUs back field by field.
 * Every build draws its sequence number from one counter shared by the whole class, so tests that
 * check those numbers set the counter first and reset it to 1 when they end. The time-zone test
 * changes TZ for the process and puts it back.
 */
#include <gtest/gtest.h>

#include "smpp/smsc_message_smpp.h"
#include "tests/smpp/test_bytes.h"

namespace ostrel::smpp {
namespace {

using testing::Hex;
using testing::Spaced;

// A received PDU: the header with its length patched, then the body.
TByteDynArray Pdu(uint32_t id, uint32_t status, uint32_t sequence, const TByteDynArray& body) {
  // WriteHeader takes the full command length, 16 header bytes plus the body. An empty body gives
  // 16 and a two-byte body gives 18. Returning Data hands back the raw bytes as a peer would have
  // sent them.
  TtcSMSCMessageSMPP m;
  m.WriteHeader({static_cast<uint32_t>(16 + body.size()), id, status, sequence});
  m.AppendByteArray(body);
  return m.Data;
}

// A C-octet string is the bytes followed by a 0 terminator, so Str("") is a single zero byte,
// which is how the bodies below spell empty fields.
TByteDynArray Str(const std::string& s) {
  TByteDynArray b(s.begin(), s.end());
  b.push_back(0);
  return b;
}

// Joins the parts in the order given, which is how the bodies and golden bytes lay out their
// fields.
TByteDynArray Cat(std::initializer_list<TByteDynArray> parts) {
  TByteDynArray out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// deliver_sm body up to short_message, then the optional part.
TByteDynArray DeliverBody(uint8_t esmClass, uint8_t dataCoding, const TByteDynArray& sm,
                          const TByteDynArray& optional = {}) {
  // The originator "4470" is sent with the pair {1, 1} and the destination "4471" with {2, 9}; the
  // Deliver tests check these as TON and NPI. The length byte before sm is taken from sm.size().
  return Cat({Str(""),
              {1, 1},
              Str("4470"),
              {2, 9},
              Str("4471"),
              {esmClass, 0, 0},
              Str(""),
              Str(""),
              {0, 0, dataCoding, 0, static_cast<uint8_t>(sm.size())},
              sm,
              optional});
}

// Parses into a fresh TDeliverFields, so fields the parse leaves alone keep their defaults, e.g.
// FailureReason -1.
TDeliverFields Deliver(const TByteDynArray& pdu) {
  TtcSMSCMessageSMPP m;
  m.Data = pdu;
  TDeliverFields f;
  m.ParseDeliver(f);
  return f;
}

// The sequence counter is static, so resetting it on entry and on exit keeps each test's expected
// numbers independent of the order the tests run in.
class SequenceGuard {
 public:
  SequenceGuard() { TtcSMSCMessageSMPP::SetNextSequenceNumber(1); }
  ~SequenceGuard() { TtcSMSCMessageSMPP::SetNextSequenceNumber(1); }
};

// NextSequenceNumber returns the counter and then advances it. After 0x7FFFFFFF the next build
// gets 1. SetNextSequenceNumber with 0 or any value that has the top bit set gives 1.
TEST(SmppCodec, SequenceNumbersStartAtOneWrapAndClamp) {
  SequenceGuard guard;
  TtcSMSCMessageSMPP m;
  m.BuildBind("smsc", "", 1, 1, "", 1, 0x34, "");
  EXPECT_EQ(m.Header().SequenceNumber, 1u);
  TtcSMSCMessageSMPP::SetNextSequenceNumber(0x7FFFFFFF);
  m.BuildEnquireLink();
  EXPECT_EQ(m.Header().SequenceNumber, 0x7FFFFFFFu);
  m.BuildUnbind();
  EXPECT_EQ(m.Header().SequenceNumber, 1u);
  TtcSMSCMessageSMPP::SetNextSequenceNumber(500);
  EXPECT_EQ(TtcSMSCMessageSMPP::NextSequenceNumber(), 500u);
  EXPECT_EQ(TtcSMSCMessageSMPP::NextSequenceNumber(), 501u);
  for (uint32_t bad : {0u, 0x80000000u, 0xFFFFFFFFu}) {
    TtcSMSCMessageSMPP::SetNextSequenceNumber(bad);
    EXPECT_EQ(TtcSMSCMessageSMPP::NextSequenceNumber(), 1u) << bad;
  }
}

// Starting the counter at 0x0102 makes the sequence show as the last two bytes of the header.
TEST(SmppCodec, BindGoldenBytes) {
  SequenceGuard guard;
  TtcSMSCMessageSMPP::SetNextSequenceNumber(0x0102);
  TtcSMSCMessageSMPP m;
  m.BuildBind("smsc", "", 1, 1, "", 1, 0x34, "");
  EXPECT_EQ(Spaced(m.Data),
            "00 00 00 1B 00 00 00 02 00 00 00 00 00 00 01 02 73 6D 73 63 00 00 00 34 01 01 00");
  struct Case {
    uint8_t mode;
    uint32_t id;
  } cases[] = {{0, 9}, {1, 2}, {2, 1}, {7, 9}};
  for (const auto& c : cases) {
    m.BuildBind("id", "pw", 2, 3, "st", c.mode, 0x34, "12*");
    EXPECT_EQ(m.Header().CommandId, c.id) << int(c.mode);
    EXPECT_EQ(m.Header().CommandLength, m.Data.size());
  }
  // Each build in the loop drew a new number, so it is read back. Only its low two bytes are
  // spliced into the expected header, which holds while the counter stays below 0x10000.
  const auto seq = m.Header().SequenceNumber;
  EXPECT_EQ(Spaced(m.Data),
            Spaced(Cat({Hex("00 00 00 20 00 00 00 09 00 00 00 00"),
                        {0, 0, static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq)},
                        Str("id"),
                        Str("pw"),
                        Str("st"),
                        {0x34, 2, 3},
                        Str("12*")})));
}

TEST(SmppCodec, SubmitGoldenBytes) {
  SequenceGuard guard;
  TtcSMSCMessageSMPP::SetNextSequenceNumber(7);
  TtcSMSCMessageSMPP m;
  m.BuildSubmit("4471", 1, 1, "4470", 5, 0, u"Hi", et7BitText, "", 0x0001, 0, 0, "", "", true);
  EXPECT_EQ(Spaced(m.Data),
            "00 00 00 2B 00 00 00 04 00 00 00 00 00 00 00 07 "
            "00 05 00 34 34 37 30 00 01 01 34 34 37 31 00 "
            "00 00 00 00 00 01 00 00 00 02 48 69");
}

// Fields after destination_addr of a submit built by BuildSubmit.
struct SubmitTail {
  uint8_t esmClass, registered, dataCoding, smLength;
  std::string schedule, validity;
  TByteDynArray shortMessage, optional;
};

// ReadCString and ReadByte advance pos themselves, as the golden submit bytes show. Each pos += n
// skips one-byte fields this helper does not keep. Reading starts at 16, just past the header.
SubmitTail ReadSubmit(const TtcSMSCMessageSMPP& m) {
  SubmitTail t;
  size_t pos = 16;
  std::string s;
  m.ReadCString(pos, s);
  pos += 2;
  m.ReadCString(pos, s);
  pos += 2;
  m.ReadCString(pos, s);
  t.esmClass = m.ReadByte(pos);
  pos += 2;
  m.ReadCString(pos, t.schedule);
  m.ReadCString(pos, t.validity);
  t.registered = m.ReadByte(pos);
  pos += 1;
  t.dataCoding = m.ReadByte(pos);
  pos += 1;
  t.smLength = m.ReadByte(pos);
  m.ReadBytes(pos, t.smLength, t.shortMessage);
  // Asks for Data.size() bytes, more than can remain, to take whatever follows the short message.
  // The tests expect an empty result when nothing follows.
  m.ReadBytes(pos, m.Data.size(), t.optional);
  return t;
}

// Rows 1 to 4 show that a UDH sets esm 0x40 and comes before the text, and that the last argument
// of BuildSubmit changes the text bytes for the same 7-bit "Hi". The options value changes the
// registered flag and the data coding.
TEST(SmppCodec, SubmitFieldsTable) {
  struct Case {
    std::u16string text;
    TtcEncodingType enc;
    std::string udh;
    uint16_t options;
    bool asciiFrontend;
    uint8_t esm, registered, dataCoding;
    std::string shortMessage;
  } cases[] = {
      {u"Hi", et7BitText, "", 0, true, 0x00, 0, 0x00, "48 69"},
      {u"Hi", et7BitText, "050003010201", 0, true, 0x40, 0, 0x00, "05 00 03 01 02 01 48 69"},
      {u"Hi", et7BitText, "050003010201", 0, false, 0x40, 0, 0x00, "05 00 03 01 02 01 90 69"},
      {u"Hi", et7BitText, "", 0, false, 0x00, 0, 0x00, "C8 34"},
      {u"\u20AC", et7BitText, "", 0x0001, true, 0x00, 1, 0x00, "1B 65"},
      {u"0aff", et8BitHexadecimal, "", 0x0042, true, 0x00, 0, 0xF4, "0A FF"},
      {u"Hi", etUCS2Text, "", 0x0002, true, 0x00, 0, 0x18, "00 48 00 69"},
      {u"\u00E9", etISO88591, "", 0, true, 0x00, 0, 0x03, "E9"},
      {u"\u0410", etISO88595, "", 0x0200, true, 0x00, 0, 0xF7, "B0"},
      {u"\u05D0", etISO88598, "", 0x0080, true, 0x00, 0, 0xF7, "E0"},
      {u"A", et7BitText, "", 0x0100, true, 0x00, 0, 0xF2, "41"},
  };
  for (const auto& c : cases) {
    TtcSMSCMessageSMPP m;
    m.BuildSubmit("1", 0, 0, "2", 0, 0, c.text, c.enc, c.udh, c.options, 0, 0, "", "",
                  c.asciiFrontend);
    const SubmitTail t = ReadSubmit(m);
    EXPECT_EQ(t.esmClass, c.esm) << c.shortMessage;
    EXPECT_EQ(t.registered, c.registered) << c.shortMessage;
    EXPECT_EQ(t.dataCoding, c.dataCoding) << c.shortMessage;
    // sm_length must equal the number of bytes actually written after it, or a peer would misread
    // the optional part.
    EXPECT_EQ(t.smLength, t.shortMessage.size());
    EXPECT_EQ(Spaced(t.shortMessage), c.shortMessage);
    EXPECT_TRUE(t.optional.empty());
    EXPECT_EQ(m.Header().CommandLength, m.Data.size());
  }
}

TEST(SmppCodec, SubmitTimesOptionalPartAndLongText) {
  TtcSMSCMessageSMPP m;
  // With options 0x0014 both times come out as the same relative string, ending in R.
  const TDateTime span = EncodeSpan(1, 2, 3, 4);
  m.BuildSubmit("1", 0, 0, "2", 0, 0, u"x", et7BitText, "", 0x0014, span, span, "", "0424000141",
                true);
  SubmitTail t = ReadSubmit(m);
  EXPECT_EQ(t.schedule, "000001020304000R");
  EXPECT_EQ(t.validity, "000001020304000R");
  EXPECT_EQ(Spaced(t.optional), "04 24 00 01 41");

  // Absolute wins over relative; a zero time gives an empty field.
  m.BuildSubmit("1", 0, 0, "2", 0, 0, u"x", et7BitText, "", 0x000C | 0x0030, span, 0, "", "", true);
  t = ReadSubmit(m);
  EXPECT_EQ(t.schedule.size(), 16u);
  EXPECT_NE(t.schedule.back(), 'R');
  EXPECT_EQ(t.validity, "");

  // User data past 254 octets is cut so that sm_length tells the truth.
  m.BuildSubmit("1", 0, 0, "2", 0, 0, std::u16string(300, u'a'), et7BitText, "", 0, 0, 0, "", "",
                true);
  t = ReadSubmit(m);
  // 300 characters are cut to 254 bytes, so sm_length still fits in its byte and the command
  // length stays exact.
  EXPECT_EQ(t.smLength, 254);
  EXPECT_EQ(t.shortMessage.size(), 254u);
  EXPECT_TRUE(t.optional.empty());
  EXPECT_EQ(m.Header().CommandLength, m.Data.size());
}

TEST(SmppCodec, UnbindEnquireLinkAndResponsesGoldenBytes) {
  SequenceGuard guard;
  TtcSMSCMessageSMPP::SetNextSequenceNumber(3);
  TtcSMSCMessageSMPP m;
  m.BuildUnbind();
  EXPECT_EQ(Spaced(m.Data), "00 00 00 10 00 00 00 06 00 00 00 00 00 00 00 03");
  m.BuildEnquireLink();
  EXPECT_EQ(Spaced(m.Data), "00 00 00 10 00 00 00 15 00 00 00 00 00 00 00 04");

  // A response copies the request's sequence (77 shows as 4D) and sets the top bit of the command
  // id. The deliver_sm response adds one zero byte, giving length 17.
  TtcSMSCMessageSMPP request, response;
  request.Data = Pdu(kEnquireLink, 0, 77, {});
  response.BuildResponse(request);
  EXPECT_EQ(Spaced(response.Data), "00 00 00 10 80 00 00 15 00 00 00 00 00 00 00 4D");
  request.Data = Pdu(kDeliverSm, 0, 9, DeliverBody(0, 0, Hex("41")));
  response.BuildResponse(request);
  EXPECT_EQ(Spaced(response.Data), "00 00 00 11 80 00 00 05 00 00 00 00 00 00 00 09 00");
  // The unbind and enquire-link builds drew 3 and 4, so 5 is next.
  EXPECT_EQ(TtcSMSCMessageSMPP::NextSequenceNumber(), 5u);  // responses draw none
}

// Command ids that are not listed as kinds, among them the requests 4 and 6, the response
// 0x80000005 and 0x102, classify as 0.
TEST(SmppCodec, ClassificationTable) {
  struct Case {
    uint32_t id;
    uint8_t kind;
  } cases[] = {
      {0x00000005, 1}, {0x00000015, 3}, {0x80000004, 4}, {0x80000001, 6},  {0x80000002, 6},
      {0x80000009, 6}, {0x80000006, 7}, {0x80000015, 8}, {0x80000000, 10}, {0x00000006, 0},
      {0x00000004, 0}, {0x80000005, 0}, {0x00000102, 0},
  };
  for (const auto& c : cases) {
    TtcSMSCMessageSMPP m;
    m.Data = Pdu(c.id, 0, 1, {});
    EXPECT_EQ(m.ClassifyPdu(), c.kind) << std::hex << c.id;
  }
}

// Status is taken from the header. A non-zero status clears a MessageID left over from an earlier
// parse. ParseEnquireLinkResp leaves Status 0 even though the header carries 3.
TEST(SmppCodec, ResponseParsers) {
  TtcSMSCMessageSMPP m;
  m.Data = Pdu(0x80000004, 0x45, 2, {});
  m.MessageID = "old";
  m.ParseSubmitResp();
  EXPECT_EQ(m.Status, 0x45);
  EXPECT_EQ(m.MessageID, "");
  m.Data = Pdu(0x80000004, 0, 2, Str("abc123"));
  m.ParseSubmitResp();
  EXPECT_EQ(m.Status, 0);
  EXPECT_EQ(m.MessageID, "abc123");
  m.Data = Pdu(0x80000002, 0x0E, 1, Str("SMSC"));
  m.ParseBindResp();
  EXPECT_EQ(m.Status, 14);
  m.Data = Pdu(0x80000006, 0x64, 1, {});
  m.ParseUnbindResp();
  EXPECT_EQ(m.Status, 100);
  m.Data = Pdu(0x80000015, 3, 1, {});
  m.ParseEnquireLinkResp();
  EXPECT_EQ(m.Status, 0);
  // A message_id without its terminator ends at the end of the PDU.
  m.Data = Pdu(0x80000004, 0, 2, {'x', 'y'});
  m.ParseSubmitResp();
  EXPECT_EQ(m.MessageID, "xy");
}

// With data coding 0 the bytes are read as UTF-8 "Hé" or as Latin-1 "Hé", so both rows decode to
// the same text. Codings 3 and 4 give the bytes as hex text.
TEST(SmppCodec, DeliverShortMessages) {
  struct Case {
    uint8_t esm, dc;
    std::string sm;
    std::u16string text;
    TtcEncodingType enc;
    std::string udh;
  } cases[] = {
      {0x00, 0x08, "00 48 00 69", u"Hi", etUCS2Text, ""},
      {0x40, 0x00, "05 00 03 01 02 01 41", u"A", et7BitText, "050003010201"},
      {0x00, 0x04, "0A FF", u"0AFF", et8BitHexadecimal, ""},
      {0x00, 0x03, "41", u"41", et8BitHexadecimal, ""},
      {0x00, 0x00, "48 C3 A9", u"H\u00E9", et7BitText, ""},
      {0x00, 0x00, "48 E9", u"H\u00E9", et7BitText, ""},
      {0x00, 0xF1, "41", u"A", et7BitText, ""},
  };
  for (const auto& c : cases) {
    const TDeliverFields f = Deliver(Pdu(kDeliverSm, 0, 12, DeliverBody(c.esm, c.dc, Hex(c.sm))));
    EXPECT_EQ(f.ReportKind, 1) << c.sm;
    EXPECT_EQ(f.SMText, c.text) << c.sm;
    EXPECT_EQ(f.Encoding, c.enc) << c.sm;
    EXPECT_EQ(f.UserDataHeader, c.udh) << c.sm;
    EXPECT_EQ(f.Originator, "4470");
    EXPECT_EQ(f.OrigTON, 1);
    EXPECT_EQ(f.Destination, "4471");
    EXPECT_EQ(f.DestTON, 2);
    EXPECT_EQ(f.DestNPI, 9);
    EXPECT_EQ(f.FailureReason, -1);
  }
  // LastDeliverSequence keeps the sequence of the last deliver_sm parsed, 12 from the loop above.
  EXPECT_EQ(TtcSMSCMessageSMPP::LastDeliverSequence(), 12u);
}

// With esm 0 the text alone decides. The full receipt text becomes kind 2, while the short "id:5
// stat:DELIVRD" stays kind 1. A missing or non-numeric err gives -1, and a negative err is kept as
// -5.
TEST(SmppCodec, DeliverReceipts) {
  struct Case {
    uint8_t esm;
    std::string text;
    uint8_t kind;
    std::string id;
    uint8_t status;
    int32_t reason;
  } cases[] = {
      {0x04, "id:123 sub:001 stat:DELIVRD err:000", 2, "123", 2, 0},
      {0x00,
       "id:77 sub:001 dlvrd:001 submit date:2601011200 done date:2601011201 stat:EXPIRED "
       "err:012 text:x",
       2, "77", 3, 12},
      {0x00, "id:5 stat:DELIVRD", 1, "5", 2, -1},
      {0x20, "id:9 stat:ENROUTE err:abc", 2, "9", 7, -1},
      {0x04, "id:1 stat:REJECTD err:-5", 2, "1", 8, -5},
      {0x04, "", 2, "", 0, -1},
  };
  for (const auto& c : cases) {
    const TByteDynArray sm(c.text.begin(), c.text.end());
    const TDeliverFields f = Deliver(Pdu(kDeliverSm, 0, 1, DeliverBody(c.esm, 0, sm)));
    EXPECT_EQ(f.ReportKind, c.kind) << c.text;
    EXPECT_EQ(f.MessageID, c.id) << c.text;
    EXPECT_EQ(f.SMStatus, c.status) << c.text;
    EXPECT_EQ(f.FailureReason, c.reason) << c.text;
    // A receipt names the handset the message went to as Destination.
    EXPECT_EQ(f.Destination, c.kind == 2 ? "4470" : "4471") << c.text;
    EXPECT_EQ(f.Originator, c.kind == 2 ? "4471" : "4470") << c.text;
    EXPECT_EQ(f.DestTON, c.kind == 2 ? 1 : 2) << c.text;
  }
}

TEST(SmppCodec, DeliverMessagePayloadAndOptionalParameters) {
  // The first payload, "Hi", gives the text and the second is ignored. OptionalParameters keeps
  // every optional byte as uppercase hex, including the parameters that were not used.
  const TByteDynArray tlvs = Hex("00 1E 00 02 41 00 04 24 00 02 48 69 04 24 00 01 5A");
  TDeliverFields f = Deliver(Pdu(kDeliverSm, 0, 1, DeliverBody(0, 0, {}, tlvs)));
  EXPECT_EQ(f.SMText, u"Hi");  // the first payload; the second is ignored
  EXPECT_EQ(f.OptionalParameters, "001E00024100042400024869042400015A");
  f = Deliver(Pdu(kDeliverSm, 0, 1, DeliverBody(0, 0, Hex("41"), Hex("04 24 00 01 5A"))));
  EXPECT_EQ(f.SMText, u"A");  // a short message wins over a payload
}

TEST(SmppCodec, NextReceiptFieldWalk) {
  const std::string text = "id:1 submit date:22 err:7";
  // The walk starts at pos 1 and still yields the first key whole. A key may contain a space, as
  // "submit date" does.
  size_t pos = 1;
  std::string key, value;
  std::vector<std::string> seen;
  while (NextReceiptField(text, pos, key, value)) seen.push_back(key + "=" + value);
  EXPECT_EQ(seen, (std::vector<std::string>{"id=1", "submit date=22", "err=7"}));
}

TEST(SmppTime, RelativeAndAbsoluteFormats) {
  EXPECT_EQ(FormatRelativeTime(EncodeSpan(1, 2, 3, 4)), "000001020304000R");
  EXPECT_EQ(FormatRelativeTime(EncodeSpan(40, 0, 0, 0)), "000031000000000R");
  // The 789 ms give the tenths digit 7. The last two digits and the sign carry the offset in
  // quarter hours: -4 (one hour east) prints as "04+" and -39 as "39+".
  const TDateTime t = EncodeDateTime(2026, 12, 12, 13, 45, 6, 789);
  struct Case {
    int quarters;
    std::string expected;
  } cases[] = {
      {-4, "261212134506704+"},  // one hour east of UTC
      {20, "261212134506720-"},  // five hours west
      {0, "261212134506700-"},
      {-39, "261212134506739+"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatAbsoluteTime(t, c.quarters), c.expected);
}

TEST(SmppTime, AbsoluteTimeTakesTheLocalZone) {
  // TZ is saved and restored with tzset so that later tests see the process's original zone. With
  // POSIX TZ strings, "XST-1" is one hour east, giving 04+, and "ZST-5:30" is 5.5 hours east,
  // giving 22 quarters, "22+".
  const char* old = getenv("TZ");
  const std::string saved = old ? old : "";
  struct Case {
    const char* tz;
    const char* suffix;
  } cases[] = {{"UTC0", "00-"}, {"XST-1", "04+"}, {"YST5", "20-"}, {"ZST-5:30", "22+"}};
  for (const auto& c : cases) {
    setenv("TZ", c.tz, 1);
    tzset();
    const std::string s = FormatAbsoluteTime(EncodeDateTime(2026, 1, 2, 3, 4, 5, 0));
    EXPECT_EQ(s.substr(0, 13), "2601020304050") << c.tz;
    EXPECT_EQ(s.substr(13), c.suffix) << c.tz;
  }
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

}  // namespace
}  // namespace ostrel::smpp
