// Bounded random-input test of the parser and the TCP splitter: seeded
// mutations of valid and broken messages. Runs under ASan+UBSan in CI, so
// any out-of-bounds read or undefined behaviour fails it as well as a
// broken invariant. OSTREL_RANDOM_ITERATIONS and OSTREL_RANDOM_SEED
// override the defaults.
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "parse_invariants.h"

namespace ostrel::syslog {
namespace {

std::uint64_t EnvOr(const char* name, std::uint64_t fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::strtoull(v, nullptr, 10) : fallback;
}

const std::vector<std::string>& Corpus() {
  static const std::vector<std::string> corpus = {
      "<13>Oct  5 12:00:00 myhost sshd[42]: login ok",
      "<0>Jan  1 00:00:00 h t",
      "<191>Dec 31 23:59:59 host app: text",
      "<67>Feb 29 12:00:00 gw1 uucico[9]: call",
      "<013>oct 15 01:02:03 h a b  c ",
      "<34>Oct 11 22:14:15 mymachine su: 'su root' failed for lonvick on /dev/pts/8",
      "<13>Oct  5 24:00:00 h t",
      "<13>Oct  5 -1:00:00 h t",
      "<192>Oct  5 12:00:00 h t",
      "<>x",
      "<00013>x",
      "<13",
      "no priority at all",
      "",
      "<13>Oct  5 12:00:00 h\xE9st caf\xE9",
      std::string("<13>Oct  5 12:00:00 h a\0b", 25),
      "<13>a\n<14>b\r\n<15>c\0<16>d",
      "x<13>one<14>two<1234>three<>four<5",
      "<13>Oct  5 12:00:00 p[abc]: bad pid",
      "<13>Oct  5 12:00:00 p[2147483648]: big pid",
      "<13>Oct  5 12:00:00 :colon first",
      "<165>Aug 24 05:34:00 10.1.1.1 %LINK-3-UPDOWN: Interface up",
  };
  return corpus;
}

// One random edit of `s`, biased towards bytes the parser cares about.
void Mutate(std::string& s, std::mt19937_64& rng) {
  static const char kInteresting[] = "<>0123456789 :[]\r\n\0\xFF\xE9JanFebDec-+";
  auto pick = [&](std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng() % n); };
  auto byte = [&]() -> char {
    return (rng() % 2 == 0) ? kInteresting[pick(sizeof kInteresting - 1)]
                            : static_cast<char>(rng() & 0xFF);
  };
  const auto& corpus = Corpus();
  switch (rng() % 7) {
    case 0:
      if (!s.empty()) s[pick(s.size())] = byte();
      break;
    case 1:
      s.insert(s.begin() + static_cast<std::ptrdiff_t>(pick(s.size() + 1)), byte());
      break;
    case 2:
      if (!s.empty()) s.erase(pick(s.size()), 1 + pick(4));
      break;
    case 3:
      s.resize(pick(s.size() + 1));
      break;
    case 4: {  // splice in another message
      const std::string& other = corpus[pick(corpus.size())];
      s.insert(pick(s.size() + 1), other.substr(pick(other.size() + 1)));
      break;
    }
    case 5:  // repeat a chunk
      if (!s.empty()) {
        const std::size_t at = pick(s.size());
        s.insert(pick(s.size() + 1), s.substr(at, 1 + pick(16)));
      }
      break;
    default:  // grow past the datagram limit now and then
      if (rng() % 64 == 0) s.append(900 + pick(400), byte());
      break;
  }
}

TEST(SyslogRandomInput, ParserAndSplitterKeepTheirRules) {
  const std::uint64_t iterations = EnvOr("OSTREL_RANDOM_ITERATIONS", 200000);
  const std::uint64_t seed = EnvOr("OSTREL_RANDOM_SEED", 20261212);
  std::mt19937_64 rng(seed);
  const auto& corpus = Corpus();
  int failures = 0;
  for (std::uint64_t i = 0; i < iterations && failures < 10; ++i) {
    std::string input = corpus[rng() % corpus.size()];
    const int edits = 1 + static_cast<int>(rng() % 6);
    for (int e = 0; e < edits; ++e) Mutate(input, rng);
    for (const std::string& broken : {testing::CheckParse(input), testing::CheckSplit(input)}) {
      if (!broken.empty()) {
        ADD_FAILURE() << broken << " (seed " << seed << ", iteration " << i << ") input: \""
                      << input << "\"";
        ++failures;
      }
    }
  }
}

}  // namespace
}  // namespace ostrel::syslog
