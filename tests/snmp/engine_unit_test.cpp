// The engine's own building blocks: BER encoding, OID text, version 1 trap
// types, USM keys (RFC 3414 A.3 vectors) and the key cache, engine identity.
#include <gtest/gtest.h>

#include "snmp/engine/ber.h"
#include "snmp/engine/engine_identity.h"
#include "snmp/engine/trap_messages.h"
#include "snmp/engine/usm.h"
#include "tests/snmp/test_bytes.h"

namespace ostrel::snmp::engine {
namespace {

using test::Hex;

// Wraps AppendInteger in a fresh buffer, so each row compares the whole encoding: tag 02, the
// length octet and the content octets.
Bytes Encoded(std::int64_t value) {
  Bytes out;
  AppendInteger(out, value);
  return out;
}

// The rows pin the shortest two's complement form. 128 needs a leading 00 because 80 alone would
// read as -128. -129 becomes ff 7f because 7f alone would read as +127. 4294967295 takes five
// octets because ff ff ff ff would read as -1.
TEST(SnmpBerTest, IntegersUseTheFewestOctets) {
  const struct {
    std::int64_t value;
    const char* hex;
  } rows[] = {
      {0, "02 01 00"},
      {127, "02 01 7f"},
      {128, "02 02 00 80"},
      {255, "02 02 00 ff"},
      {256, "02 02 01 00"},
      {-1, "02 01 ff"},
      {-128, "02 01 80"},
      {-129, "02 02 ff 7f"},
      {2147483647, "02 04 7f ff ff ff"},
      {4294967295, "02 05 00 ff ff ff ff"},
  };
  for (const auto& row : rows) EXPECT_EQ(Encoded(row.value), Hex(row.hex)) << row.value;
}

// Lengths above 127 switch to the long form. 200 becomes 81 c8, one length octet after the 81. 300
// is 0x012c, so it needs two octets, 82 01 2c. The total is 300 content + 1 tag + 3 length = 304.
TEST(SnmpBerTest, LongLengthsUseTheLongForm) {
  Bytes out;
  AppendOctetString(out, std::string(200, 'x'));
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 3), Hex("04 81 c8"));
  out.clear();
  AppendOctetString(out, std::string(300, 'x'));
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), Hex("04 82 01 2c"));
  EXPECT_EQ(out.size(), 304u);
}

// The first two arcs fold into 40*first+second, so 1.3 becomes 43 (2b) and 2.999 becomes 1079.
// Larger arcs split into base-128 groups with the high bit set on all but the last: 57207 =
// 3*16384 + 62*128 + 119 gives 83 be 77, and 1079 = 8*128 + 55 gives 88 37. A leading dot is
// accepted.
TEST(SnmpBerTest, ObjectIdentifiersFromText) {
  const struct {
    const char* text;
    const char* hex;
  } rows[] = {
      {"1.3.6.1.2.1.1.3.0", "06 08 2b 06 01 02 01 01 03 00"},
      {".1.3.6.1.4.1.57207", "06 08 2b 06 01 04 01 83 be 77"},
      {"1.3.4294967295", "06 06 2b 8f ff ff ff 7f"},
      {"2.999.3", "06 03 88 37 03"},
  };
  for (const auto& row : rows) {
    Oid arcs;
    ASSERT_TRUE(ParseObjectId(row.text, arcs)) << row.text;
    Bytes out;
    AppendObjectId(out, arcs);
    EXPECT_EQ(out, Hex(row.hex)) << row.text;
  }
}

// Refused cases include an empty text, a lone dot, a single arc, empty arcs and a trailing dot.
// Also refused are a letter, a first arc of 3, a second arc of 40 under first arc 1, an arc past
// 32 bits, a sign and a leading space.
TEST(SnmpBerTest, BadObjectIdentifierTextIsRefused) {
  for (const char* text :
       {"", ".", "1", "1..3", "1.3.", "1.3.a", "3.1", "1.40", "1.3.4294967296", "1.3.-1", " 1.3"}) {
    Oid arcs;
    EXPECT_FALSE(ParseObjectId(text, arcs)) << '"' << text << '"';
  }
}

// Three input forms are accepted: generic.specific, a bare generic whose specific is 0, or a full
// OID. The standard linkDown OID ending in .5.3 maps to generic 2. An enterprise OID with 0 before
// its last arc maps to generic 6 and takes the last arc as specific. A generic of 7 and a
// non-numeric specific are refused.
TEST(SnmpTrapTypeTest, VersionOneTrapTypeFromTheOidText) {
  const struct {
    const char* text;
    bool ok;
    int generic;
    std::uint32_t specific;
  } rows[] = {
      {"6.17", true, 6, 17},
      {"0.0", true, 0, 0},
      {"3", true, 3, 0},
      {"7.1", false, 0, 0},
      {"1.3.6.1.6.3.1.1.5.3", true, 2, 0},  // linkDown
      {"1.3.6.1.4.1.57207.0.42", true, 6, 42},
      {"6.x", false, 0, 0},
      {"", false, 0, 0},
  };
  for (const auto& row : rows) {
    V1TrapType type;
    ASSERT_EQ(ParseV1TrapType(row.text, type), row.ok) << row.text;
    // For refused rows only the return value is checked; the output fields are not compared.
    if (!row.ok) continue;
    EXPECT_EQ(type.generic, row.generic) << row.text;
    EXPECT_EQ(type.specific, row.specific) << row.text;
  }
}

// Copies the key's bytes into plain Bytes, so EXPECT_EQ can compare them with Hex values and print
// them on failure.
Bytes AsBytes(const SecureBytes& key) { return Bytes(key.data(), key.data() + key.size()); }

// RFC 3414 A.3.1 and A.3.2.
TEST(SnmpUsmTest, KeyLocalisationMatchesTheRfcVectors) {
  const Bytes engine_id = Hex("00 00 00 00 00 00 00 00 00 00 00 02");
  const SecureBytes md5_ku = PasswordToKey(AuthProtocol::kMd5, "maplesyrup");
  EXPECT_EQ(AsBytes(md5_ku), Hex("9f af 32 83 88 4e 92 83 4e bc 98 47 d8 ed d9 63"));
  EXPECT_EQ(AsBytes(LocalizeKey(AuthProtocol::kMd5, md5_ku, engine_id)),
            Hex("52 6f 5e ed 9f cc e2 6f 89 64 c2 93 07 87 d8 2b"));
  const SecureBytes sha_ku = PasswordToKey(AuthProtocol::kSha1, "maplesyrup");
  EXPECT_EQ(AsBytes(sha_ku), Hex("9f b5 cc 03 81 49 7b 37 93 52 89 39 ff 78 8d 5d 79 14 52 11"));
  EXPECT_EQ(AsBytes(LocalizeKey(AuthProtocol::kSha1, sha_ku, engine_id)),
            Hex("66 95 fe bc 92 88 e3 62 82 23 5f c7 15 1f 12 84 97 b3 8f 3f"));
}

// The key changes on protocol, password or engine ID. Each of the three single-field changes after
// the first lookup derives anew, giving 4. Repeats of the first lookup add nothing and return the
// same bytes.
TEST(SnmpUsmTest, CacheDerivesOncePerProtocolPasswordAndEngineId) {
  LocalizedKeyCache cache;
  const Bytes engine_a = Hex("00 00 00 00 00 00 00 00 00 00 00 02");
  const Bytes engine_b = Hex("80 00 00 00 01 02 03 04");
  const Bytes first = AsBytes(cache.Get(AuthProtocol::kMd5, "maplesyrup", engine_a));
  EXPECT_EQ(first, Hex("52 6f 5e ed 9f cc e2 6f 89 64 c2 93 07 87 d8 2b"));
  EXPECT_EQ(AsBytes(cache.Get(AuthProtocol::kMd5, "maplesyrup", engine_a)), first);
  EXPECT_EQ(cache.derivations(), 1u);
  cache.Get(AuthProtocol::kSha1, "maplesyrup", engine_a);
  cache.Get(AuthProtocol::kMd5, "maplesyrup", engine_b);
  cache.Get(AuthProtocol::kMd5, "maplesyrup2", engine_a);
  EXPECT_EQ(cache.derivations(), 4u);
  EXPECT_EQ(AsBytes(cache.Get(AuthProtocol::kMd5, "maplesyrup", engine_a)), first);
  EXPECT_EQ(cache.derivations(), 4u);
}

// The count proves which entry left the cache. Passwords 1, 2 and 3 derive three times, and the
// repeat of 3 hits. Password-1 then derives a fourth time. Had password-2 been dropped instead,
// password-1 would hit and the count would be 3.
TEST(SnmpUsmTest, CacheKeepsOnlyItsCapacity) {
  LocalizedKeyCache cache(2);
  const Bytes engine = Hex("80 00 00 00 01 02 03 04");
  cache.Get(AuthProtocol::kMd5, "password-1", engine);
  cache.Get(AuthProtocol::kMd5, "password-2", engine);
  cache.Get(AuthProtocol::kMd5, "password-3", engine);  // evicts password-1
  cache.Get(AuthProtocol::kMd5, "password-3", engine);
  cache.Get(AuthProtocol::kMd5, "password-1", engine);
  EXPECT_EQ(cache.derivations(), 4u);
}

TEST(SnmpUsmTest, SecureBytesAreEmptyAfterWipeAndMove) {
  const std::uint8_t raw[] = {1, 2, 3};
  SecureBytes a(raw, 3);
  SecureBytes b(std::move(a));
  EXPECT_TRUE(
      a.empty());  // NOLINT(bugprone-use-after-move): moved-from state is part of the contract
  EXPECT_EQ(b.size(), 3u);
  b.Wipe();
  EXPECT_TRUE(b.empty());
}

// The ID is a fixed four-byte prefix, 04, then the host name as text ("host1" is 68 6f 73 74 31).
// A 40-character name yields 32 bytes in total, so the name is cut to fit. An empty name gives the
// same ID as "localhost", and HostEngineId is stable between calls.
TEST(SnmpIdentityTest, GeneratedEngineIdUsesTheTextFormat) {
  EXPECT_EQ(GeneratedEngineId("host1"), Hex("80 00 df 77 04 68 6f 73 74 31"));
  EXPECT_EQ(GeneratedEngineId(std::string(40, 'a')).size(), 32u);
  EXPECT_EQ(GeneratedEngineId(""), GeneratedEngineId("localhost"));
  EXPECT_EQ(HostEngineId(), HostEngineId());
}

// A 0x or 0X prefix with an even count of hex digits becomes raw bytes. An odd digit count or
// non-hex digits keep the stored text as it is, embedded zero bytes included.
TEST(SnmpIdentityTest, StoredEngineIdOnTheWire) {
  const struct {
    std::string stored;
    Bytes wire;
  } rows[] = {
      {"0x8000DF7704", Hex("80 00 df 77 04")},
      {"0X0102", Hex("01 02")},
      {"0x123", test::Text("0x123")},  // odd digit count: taken as text
      {"0xZZ", test::Text("0xZZ")},
      {std::string("ab\0cd", 5), Bytes{'a', 'b', 0, 'c', 'd'}},
  };
  for (const auto& row : rows) EXPECT_EQ(WireEngineId(row.stored), row.wire) << row.stored;
}

// The clock counts seconds from kEngineClockEpoch with boots 1. A moment before the epoch gives
// time 0, and one 2^40 seconds after saturates at 0x7FFFFFFF instead of wrapping.
TEST(SnmpIdentityTest, EngineClockNeverGoesBackwardsAcrossRestarts) {
  const EngineClock before = EngineClockAt(kEngineClockEpoch + 1000);
  const EngineClock after = EngineClockAt(kEngineClockEpoch + 1001);
  EXPECT_EQ(before.boots, 1);
  EXPECT_EQ(after.boots, 1);
  EXPECT_EQ(before.time, 1000);
  EXPECT_EQ(after.time, 1001);
  EXPECT_EQ(EngineClockAt(0).time, 0);
  EXPECT_EQ(EngineClockAt(kEngineClockEpoch + (std::int64_t{1} << 40)).time, 0x7FFFFFFF);
}

}  // namespace
}  // namespace ostrel::snmp::engine
