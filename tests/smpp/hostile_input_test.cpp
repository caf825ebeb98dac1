// Received octets that no well-behaved SMSC sends: every read must stay inside
// the PDU and framing must refuse impossible lengths before sizing anything.
// Run under AddressSanitizer and UndefinedBehaviorSanitizer.
#include <gtest/gtest.h>

#include "smpp/smsc_message_smpp.h"
#include "smpp/tcp_client.h"
#include "tests/smpp/pdu_samples.h"
#include "tests/smpp/test_bytes.h"

namespace ostrel::smpp {
namespace {

using testing::Hex;
using testing::MakeDeliver;
using testing::MakePdu;

TByteDynArray HeaderWithLength(uint32_t length) {
  TtcSMSCMessageSMPP m;
  m.WriteHeader({length, kDeliverSm, 0, 1});
  return m.Data;
}

TEST(HostileInput, EveryImpossibleCommandLengthIsRefusedBeforeSizing) {
  for (uint32_t length : {0u, 1u, 4u, 15u, 8193u, 65536u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
    TtcTcpClient client;
    const TByteDynArray header = HeaderWithLength(length);
    client.Buffer().Append(header.data(), static_cast<int>(header.size()));
    TtcSMSCMessageSMPP in;
    EXPECT_EQ(in.FramePdu(client), TFraming::kInvalid) << length;
    EXPECT_FALSE(in.TakePdu(client)) << length;
    EXPECT_EQ(client.BytesRead(), 16) << length;  // nothing consumed
    EXPECT_LE(in.Data.size(), 16u) << length;
  }
}

TEST(HostileInput, FramingTakesWholePdusOnly) {
  TtcTcpClient client;
  TtcSMSCMessageSMPP in;
  // Smallest and largest lengths that can be framed.
  for (uint32_t length : {16u, 8192u}) {
    TByteDynArray pdu = HeaderWithLength(length);
    pdu.resize(length, 0x5A);
    client.Buffer().Append(pdu.data(), static_cast<int>(pdu.size()));
    ASSERT_EQ(in.FramePdu(client), TFraming::kPdu) << length;
    EXPECT_EQ(in.Data, pdu);
    EXPECT_EQ(client.BytesRead(), 0);
    EXPECT_EQ(in.Client, &client);
  }
  // Partial header, then partial body: nothing taken until the PDU is whole.
  const TByteDynArray two = [] {
    TByteDynArray a = MakePdu(kEnquireLink, 0, 1, {});
    const TByteDynArray b = MakeDeliver(2, 0, 0, {0x41});
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }();
  for (size_t cut = 0; cut < two.size(); ++cut) {
    TtcTcpClient c;
    c.Buffer().Append(two.data(), static_cast<int>(cut));
    const TFraming first = in.FramePdu(c);
    if (cut < 16) {
      EXPECT_EQ(first, TFraming::kIncomplete) << cut;
      EXPECT_EQ(c.BytesRead(), static_cast<int>(cut));
      continue;
    }
    ASSERT_EQ(first, TFraming::kPdu) << cut;
    EXPECT_EQ(in.ClassifyPdu(), kPduAcknowledged);
    EXPECT_EQ(in.FramePdu(c), TFraming::kIncomplete) << cut;
    EXPECT_EQ(c.BytesRead(), static_cast<int>(cut - 16));
  }
}

TEST(HostileInput, TruncatedPdusAtEveryOffsetStayInside) {
  for (const TByteDynArray& pdu : testing::SamplePdus()) {
    for (size_t cut = 0; cut <= pdu.size(); ++cut) {
      // Both a length that tells the truth and the original, now too large.
      for (bool patch : {true, false}) {
        TtcSMSCMessageSMPP m;
        m.Data.assign(pdu.begin(), pdu.begin() + static_cast<std::ptrdiff_t>(cut));
        if (patch && cut >= 4) {
          m.Data[0] = m.Data[1] = 0;
          m.Data[2] = static_cast<uint8_t>(cut >> 8);
          m.Data[3] = static_cast<uint8_t>(cut);
        }
        TDeliverFields f;
        m.ParseDeliver(f);
        EXPECT_LE(f.SMText.size(), pdu.size());
        EXPECT_EQ(f.OptionalParameters.size() % 2, 0u);
        m.ParseSubmitResp();
        m.ParseBindResp();
        m.ParseUnbindResp();
        EXPECT_LE(m.MessageID.size(), cut);
        m.ClassifyPdu();
        TtcSMSCMessageSMPP response;
        response.BuildResponse(m);
        EXPECT_EQ(response.PduLength(), static_cast<int>(response.Data.size()));
      }
    }
  }
}

TEST(HostileInput, LengthShorterThanTheDataBoundsEveryRead) {
  // command_length says 20 but 40 octets are there: reads stop at 20.
  TtcSMSCMessageSMPP m;
  m.Data = MakePdu(kSubmitSm | kResponseBit, 0, 1, Hex("41 42 43 44 45 46 47 48 49 4A 00"));
  m.Data[3] = 20;
  m.ParseSubmitResp();
  EXPECT_EQ(m.MessageID, "ABCD");
  size_t pos = 18;
  EXPECT_EQ(m.ReadWord(pos), 0x4344);
  EXPECT_EQ(m.ReadLongWord(pos), 0u);  // past the end: zero
  EXPECT_EQ(pos, 20u);
}

TEST(HostileInput, TlvRunningPastTheEndIsClamped) {
  struct Case {
    std::string tlvs;
    std::u16string text;
  } cases[] = {
      {"04 24 FF FF 48 69", u"Hi"},  // length 65535, two octets there
      {"04 24 00", u""},             // fewer than four octets: no TLV
      {"04", u""},
      {"00 1E 00 10 41 04 24 00 01 5A", u""},  // swallows the rest
      {"00 1E 00 00 04 24 00 01 5A", u"Z"},
  };
  for (const auto& c : cases) {
    TtcSMSCMessageSMPP m;
    m.Data = MakeDeliver(1, 0, 0, {}, Hex(c.tlvs));
    TDeliverFields f;
    m.ParseDeliver(f);
    EXPECT_EQ(f.SMText, c.text) << c.tlvs;
  }
}

TEST(HostileInput, UdhLengthLargerThanTheData) {
  struct Case {
    std::string sm;
    std::string udh;
  } cases[] = {
      {"FF 41 42", "FF4142"},
      {"05 00 03", "050003"},
      {"00", "00"},
  };
  for (const auto& c : cases) {
    TtcSMSCMessageSMPP m;
    m.Data = MakeDeliver(1, 0x40, 0x00, Hex(c.sm));
    TDeliverFields f;
    m.ParseDeliver(f);
    EXPECT_EQ(f.UserDataHeader, c.udh) << c.sm;
    EXPECT_EQ(f.SMText, u"") << c.sm;
  }
  // sm_length larger than what follows: the short message ends at the PDU.
  TtcSMSCMessageSMPP m;
  m.Data = MakeDeliver(1, 0, 0, Hex("41 42"));
  m.Data[m.Data.size() - 3] = 200;
  TDeliverFields f;
  m.ParseDeliver(f);
  EXPECT_EQ(f.SMText, u"AB");
}

}  // namespace
}  // namespace ostrel::smpp
