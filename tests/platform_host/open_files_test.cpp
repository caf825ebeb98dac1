#include "platform/host/open_files.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/soft_open_file_limit.h"

namespace ostrel::platform {
namespace {

// Descriptors opened in a threaded process after the reserve never grow the
// table (each growth would stall every thread opening one), the reserve stops
// at the soft limit, and it leaves no descriptor open.
TEST(DescriptorTable, ReserveHoldsTheLaterOpensAndStopsAtTheSoftLimit) {
  test::SoftOpenFileLimit soft(2048);
  if (CurrentOpenFileLimit().soft < 2048)
    GTEST_SKIP() << "the hard open-file limit leaves no room for 2048 descriptors";
  // A second thread: the kernel then grows the table the slow way.
  std::thread other([] {});
  struct Case {
    const char* what;
    std::size_t reserve;
    std::size_t at_least;
    std::size_t at_most;
  } cases[] = {
      {"within the limit", 1000, 1000, 2048},
      {"less than the table holds: unchanged", 10, 1000, 2048},
      {"beyond the soft limit: up to it", 1 << 20, 2048, 2048},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t open = OpenDescriptorCount();
    const std::size_t size = ReserveDescriptorTable(c.reserve);
    EXPECT_EQ(size, DescriptorTableSize());
    EXPECT_GE(size, c.at_least);
    EXPECT_LE(size, c.at_most);
    EXPECT_EQ(OpenDescriptorCount(), open);
  }
  const std::size_t size = DescriptorTableSize();
  std::vector<int> fds;
  while (fds.size() < 1500) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    fds.push_back(fd);
  }
  EXPECT_EQ(DescriptorTableSize(), size);
  for (int fd : fds) ::close(fd);
  other.join();
}

}  // namespace
}  // namespace ostrel::platform
