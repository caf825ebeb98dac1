// libFuzzer entry: the parser and the splitter must keep their rules for
// any input. Built only with clang (tests/syslog/CMakeLists.txt).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "parse_invariants.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  for (const std::string& broken :
       {ostrel::syslog::testing::CheckParse(input), ostrel::syslog::testing::CheckSplit(input)}) {
    if (!broken.empty()) {
      std::fprintf(stderr, "%s\n", broken.c_str());
      std::abort();
    }
  }
  return 0;
}
