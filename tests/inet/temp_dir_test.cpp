/*
 * Checks that MakeTempDir's folders are removed at normal exit of the process that made them, and
 * only by that process. A forked child exits through std::exit so that its static destructors run.
 */
#include "tests/inet/support/peer_process.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using ostrel::testing::MakeTempDir;

// Runs `body` in a forked child that then exits normally, running the
// child's exit handlers; returns what the child wrote to the pipe.
template <typename Body>
std::string InChildThatExits(Body body) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  pid_t pid = ::fork();
  // std::exit runs static destructors, including the folder registry's; if the write fails, _Exit
  // ends the child with status 3 without them.
  if (pid == 0) {
    ::close(fds[0]);
    std::string out = body();
    if (::write(fds[1], out.data(), out.size()) < 0) std::_Exit(3);
    ::close(fds[1]);
    std::exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buf[512];
  // read reaches end of file only once the child has closed its write end and the parent has
  // closed its own copy above.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
    out.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return out;
}

TEST(TempDir, AFolderAndWhatItHoldsAreGoneWhenItsProcessExits) {
  const std::string dir = InChildThatExits([] {
    std::string made = MakeTempDir();
    fs::create_directories(made + "/inner");
    std::ofstream(made + "/inner/file.txt") << "x";
    return made;
  });
  ASSERT_FALSE(dir.empty());
  EXPECT_FALSE(fs::exists(dir)) << dir;
}

TEST(TempDir, AChildThatExitsLeavesItsParentsFolders) {
  const std::string dir = MakeTempDir();
  // The child inherits the parent's folder list through fork, but its pid differs from the
  // recorded maker, so its exit removes nothing.
  InChildThatExits([] { return std::string(); });
  EXPECT_TRUE(fs::is_directory(dir)) << dir;
}

}  // namespace
