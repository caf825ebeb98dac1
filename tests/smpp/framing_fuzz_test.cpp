// Seeded mutation of well-formed PDU streams through framing and the parsers.
// The iteration count is fixed so that CI runs it in bounded time; set
// OSTREL_FUZZ_ITERATIONS (and OSTREL_FUZZ_SEED) to run longer by hand.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "smpp/smsc_message_smpp.h"
#include "smpp/tcp_client.h"
#include "tests/smpp/pdu_samples.h"

namespace ostrel::smpp {
namespace {

unsigned long EnvOr(const char* name, unsigned long fallback) {
  const char* v = std::getenv(name);
  return v ? std::strtoul(v, nullptr, 10) : fallback;
}

TByteDynArray Mutate(const std::vector<TByteDynArray>& corpus, std::mt19937& rng) {
  auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  TByteDynArray stream;
  const size_t pdus = 1 + pick(4);
  for (size_t i = 0; i < pdus; ++i) {
    const auto& p = corpus[pick(corpus.size())];
    stream.insert(stream.end(), p.begin(), p.end());
  }
  const size_t edits = 1 + pick(8);
  for (size_t e = 0; e < edits && !stream.empty(); ++e) {
    const size_t at = pick(stream.size());
    switch (pick(7)) {
      case 0:
        stream[at] ^= static_cast<uint8_t>(1u << pick(8));
        break;
      case 1:
        stream[at] = static_cast<uint8_t>(pick(256));
        break;
      case 2:
        stream.erase(stream.begin() + static_cast<std::ptrdiff_t>(at));
        break;
      case 3:
        stream.insert(stream.begin() + static_cast<std::ptrdiff_t>(at),
                      static_cast<uint8_t>(pick(256)));
        break;
      case 4:  // an interesting value in a length field or sm_length
        stream[at] = std::array<uint8_t, 6>{0x00, 0x01, 0x0F, 0x10, 0x7F, 0xFF}[pick(6)];
        break;
      case 5:
        stream.resize(at);
        break;
      default: {  // splice a run of octets from elsewhere
        const size_t from = pick(stream.size());
        const size_t n = std::min(pick(32) + 1, stream.size() - std::max(from, at));
        std::copy_n(stream.begin() + static_cast<std::ptrdiff_t>(from), n,
                    stream.begin() + static_cast<std::ptrdiff_t>(at));
      }
    }
  }
  return stream;
}

// Feeds the stream in random chunks, frames every PDU and runs every parser
// on it, checking what framing promises.
struct Tally {
  unsigned long framed = 0, refused = 0;
};

void RunStream(const TByteDynArray& stream, std::mt19937& rng, Tally& tally) {
  TtcTcpClient client;
  TtcSMSCMessageSMPP in;
  size_t fed = 0;
  while (fed < stream.size()) {
    const int chunk = std::uniform_int_distribution<int>(1, 600)(rng);
    const int n = client.Buffer().Append(
        stream.data() + fed, std::min<int>(chunk, static_cast<int>(stream.size() - fed)));
    fed += static_cast<size_t>(n);
    for (;;) {
      const int before = client.BytesRead();
      const TFraming r = in.FramePdu(client);
      if (r == TFraming::kInvalid) {
        ASSERT_GE(before, 16);
        ++tally.refused;
        return;  // the connection would be dropped here
      }
      if (r == TFraming::kIncomplete) {
        ASSERT_EQ(client.BytesRead(), before);
        // A full queue always holds a whole PDU once lengths are checked.
        ASSERT_FALSE(client.Buffer().Full());
        break;
      }
      ASSERT_GE(in.Data.size(), 16u);
      ASSERT_LE(in.Data.size(), 8192u);
      ASSERT_EQ(static_cast<size_t>(in.PduLength()), in.Data.size());
      ASSERT_EQ(client.BytesRead(), before - static_cast<int>(in.Data.size()));
      ++tally.framed;
      const uint8_t kind = in.ClassifyPdu();
      ASSERT_LE(kind, 10);
      TDeliverFields f;
      in.ParseDeliver(f);
      ASSERT_TRUE(f.ReportKind == 1 || f.ReportKind == 2);
      ASSERT_EQ(f.OptionalParameters.size() % 2, 0u);
      ASSERT_LE(f.OptionalParameters.size(), 2 * in.Data.size());
      ASSERT_LE(f.UserDataHeader.size(), 2 * 255u);
      in.ParseSubmitResp();
      ASSERT_LT(in.MessageID.size(), in.Data.size());
      in.ParseBindResp();
      in.ParseUnbindResp();
      auto copy = in.CreateCopy();
      ASSERT_EQ(copy->Data, in.Data);
      TtcSMSCMessageSMPP response;
      response.BuildResponse(*copy);
      ASSERT_EQ(static_cast<size_t>(response.PduLength()), response.Data.size());
    }
  }
}

TEST(FramingFuzz, MutatedStreamsNeverReadOutsideOrStall) {
  const unsigned long seed = EnvOr("OSTREL_FUZZ_SEED", 20261212);
  const unsigned long iterations = EnvOr("OSTREL_FUZZ_ITERATIONS", 20000);
  std::mt19937 rng(static_cast<std::mt19937::result_type>(seed));
  const auto corpus = testing::SamplePdus();
  Tally tally;
  for (unsigned long i = 0; i < iterations; ++i) {
    const TByteDynArray stream = Mutate(corpus, rng);
    ASSERT_NO_FATAL_FAILURE(RunStream(stream, rng, tally)) << "iteration " << i << " seed " << seed;
  }
  // The mutations must reach both whole PDUs and refused lengths.
  EXPECT_GT(tally.framed, iterations / 2);
  EXPECT_GT(tally.refused, iterations / 100);
}

}  // namespace
}  // namespace ostrel::smpp
