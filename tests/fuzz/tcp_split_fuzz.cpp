// The TCP splitter keeps its rules for any receive buffer (parse_invariants.h).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tests/fuzz/fuzz_check.h"
#include "tests/syslog/parse_invariants.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string broken = ostrel::syslog::testing::CheckSplit(input);
  if (!broken.empty()) ostrel::fuzz::Broken(broken);
  return 0;
}
