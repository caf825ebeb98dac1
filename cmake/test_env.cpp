// Linked into every test program: makes the source and build folders known
// through the environment, also to the helper processes a test starts.
#include <cstdlib>

namespace {
const bool kTestEnvSet = [] {
  setenv("OSTREL_TEST_SOURCE_DIR", OSTREL_TEST_SOURCE_DIR_VALUE, 0);
  setenv("OSTREL_TEST_BINARY_DIR", OSTREL_TEST_BINARY_DIR_VALUE, 0);
  // Named kernel objects of tests stay out of the real per-user table.
  setenv("OSTREL_KERNEL_NAMESPACE", "ostrel-tests", 0);
  return true;
}();
}  // namespace
