#include "foundation/log_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "tests/platform_config/temp_dir.h"
#include "tests/support/descriptors_taken.h"

namespace ostrel::foundation {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::WriteFile;

class LogFileTest : public ::testing::Test {
 protected:
  void TearDown() override { CloseLogFiles(); }
  std::string Path(const std::string& name) const { return dir_.path() + "/" + name; }
  testing::TempDir dir_;
};

TEST_F(LogFileTest, DeletedFileIsCreatedAgain) {
  const std::string path = Path("syslog_2026-12-10.log");
  AppendLine(path, "one\r\n");
  ASSERT_EQ(::unlink(path.c_str()), 0);  // as the house-keeping does
  AppendLine(path, "two\r\n");
  EXPECT_EQ(ReadFile(path), "two\r\n");
}

// Even under the usual umask 022 a new file is readable by its owner and
// group only: received messages may carry secrets.
TEST_F(LogFileTest, NewFileIsNotWorldReadable) {
  const mode_t old_mask = ::umask(022);
  const std::string path = Path("system_2026-12-10.log");
  AppendLine(path, "one\r\n");
  ::umask(old_mask);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(LogFileTest, FileReplacedByRenameGetsTheNextLine) {
  const std::string path = Path("a.log");
  AppendLine(path, "one\r\n");
  std::ofstream(Path("new.tmp")) << "other\r\n";
  fs::rename(Path("new.tmp"), path);
  AppendLine(path, "two\r\n");
  EXPECT_EQ(ReadFile(path), "other\r\ntwo\r\n");
}

TEST_F(LogFileTest, FileRenamedAwayIsLeftWithinASecond) {
  const std::string path = Path("a.log");
  AppendLine(path, "one\r\n");
  fs::rename(path, Path("moved.log"));
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  AppendLine(path, "two\r\n");
  EXPECT_EQ(ReadFile(Path("moved.log")), "one\r\n");
  EXPECT_EQ(ReadFile(path), "two\r\n");
}

TEST_F(LogFileTest, DeletedFolderFailsInsteadOfWritingIntoTheVoid) {
  fs::create_directory(Path("log"));
  const std::string path = Path("log/a.log");
  AppendLine(path, "one\r\n");
  fs::remove_all(Path("log"));
  EXPECT_THROW(AppendLine(path, "two\r\n"), std::system_error);
  fs::create_directory(Path("log"));
  AppendLine(path, "three\r\n");
  EXPECT_EQ(ReadFile(path), "three\r\n");
}

TEST_F(LogFileTest, EachPathGetsItsOwnLinesAndFewFilesStayOpen) {
  // Days change by name: lines alternating between paths land in their own files.
  for (int i = 0; i < 10; ++i) {
    for (int day = 0; day < 10; ++day) {
      AppendLine(Path(std::to_string(day)), std::to_string(i) + "\n");
    }
  }
  for (int day = 0; day < 10; ++day) {
    EXPECT_EQ(ReadFile(Path(std::to_string(day))), "0\n1\n2\n3\n4\n5\n6\n7\n8\n9\n");
  }
  EXPECT_GE(OpenLogFileCount(), 1);
  EXPECT_LE(OpenLogFileCount(), 4);
  CloseLogFiles();
  EXPECT_EQ(OpenLogFileCount(), 0);
  AppendLine(Path("0"), "x\n");
  EXPECT_EQ(ReadFile(Path("0")), "0\n1\n2\n3\n4\n5\n6\n7\n8\n9\nx\n");
}

// A file cut mid-line (a crash, a full disk) is ended at every opening
// before anything is added: at start, after SIGHUP's close, after a failed
// write. A whole or empty file is left as it is.
TEST_F(LogFileTest, FileFoundWithoutALineEndGetsOneBeforeTheNextLine) {
  struct Case {
    const char* found;
    const char* after;  // after one line "next\r\n" is appended
  } cases[] = {
      {"", "next\r\n"},
      {"2026-12-10 08:00:00 [h] [f] [s] whole\r\n",
       "2026-12-10 08:00:00 [h] [f] [s] whole\r\nnext\r\n"},
      {"whole\n", "whole\nnext\r\n"},
      {"2026-12-10 08:00:00 [h] [Informatio", "2026-12-10 08:00:00 [h] [Informatio\r\nnext\r\n"},
      {"whole\r\ntorn\r", "whole\r\ntorn\r\nnext\r\n"},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.found)));
    const std::string path = Path("case" + std::to_string(i++) + ".log");
    WriteFile(path, c.found);
    AppendLine(path, "next\r\n");
    EXPECT_EQ(ReadFile(path), c.after);

    // Torn again behind our back while the file is closed (SIGHUP): ended
    // again when it is opened next.
    CloseLogFiles();
    std::ofstream(path, std::ios::app | std::ios::binary) << "[127.0.0.1";
    AppendLine(path, "last\r\n");
    EXPECT_EQ(ReadFile(path), std::string(c.after) + "[127.0.0.1\r\nlast\r\n");
  }
}

// Every descriptor of the process taken (by connections, say): a file to be
// opened still gets the one kept in reserve, and its line gets in. A second
// one then fails, and says why. (Nothing is looked at while starved: the
// sanitizers' own checks need a descriptor.)
TEST_F(LogFileTest, AProcessOutOfDescriptorsStillOpensTheFileItWritesTo) {
  const std::string log = Path("system_2026-12-10.log");
  const std::string backup = Path("syslog_2026-12-10.log");
  const std::string other = Path("other_2026-12-10.log");
  AppendLine(log, "one\r\n");
  std::exception_ptr backup_failure, other_failure;
  bool starved = false;
  {
    test::DescriptorsTaken taken;
    starved = taken.ok();
    try {
      AppendLine(backup, "two\r\n");
    } catch (...) {
      backup_failure = std::current_exception();
    }
    try {
      AppendLine(other, "three\r\n");
    } catch (...) {
      other_failure = std::current_exception();
    }
  }
  ASSERT_TRUE(starved);
  EXPECT_FALSE(backup_failure);
  EXPECT_EQ(ReadFile(backup), "two\r\n");
  ASSERT_TRUE(other_failure);
  try {
    std::rethrow_exception(other_failure);
  } catch (const LogWriteError& e) {
    EXPECT_EQ(e.code().value(), EMFILE);
  }
  // Descriptors free again: the reserve is taken back and writing goes on.
  AppendLine(other, "four\r\n");
  EXPECT_EQ(ReadFile(other), "four\r\n");
}

// A write the file cannot take whole (here a file size limit, as a full disk
// does) reports how much of it got in; the file is closed, and ended when
// writing resumes.
TEST_F(LogFileTest, WriteCutPartWaySaysHowMuchGotInAndIsEndedWhenWritingResumes) {
  const std::string path = Path("cut.log");
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  rlimit cap = old;
  cap.rlim_cur = 10;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &cap), 0);
  std::size_t written = 99;
  int error = 0;
  try {
    AppendLine(path, "0123456789abcdef\r\n");
  } catch (const LogWriteError& e) {
    written = e.written();
    error = e.code().value();
  }
  // Still cut off: the end of the torn line cannot go in either.
  EXPECT_THROW(AppendLine(path, "x\r\n"), LogWriteError);
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, SIG_DFL);
  EXPECT_EQ(written, 10u);
  EXPECT_EQ(error, EFBIG);
  EXPECT_EQ(OpenLogFileCount(), 0);
  AppendLine(path, "next\r\n");
  EXPECT_EQ(ReadFile(path), "0123456789\r\nnext\r\n");
}

TEST_F(LogFileTest, ThreadsAndAnotherProgramKeepWholeLines) {
  const std::string path = Path("shared.log");
  constexpr int kLines = 400;
  const std::string ours(200, 'o'), theirs(200, 't');
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kLines; ++i) AppendLine(path, ours + "\r\n");
    });
  }
  // The other program: its own descriptor on the same file.
  threads.emplace_back([&] {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const std::string line = theirs + "\r\n";
    for (int i = 0; i < kLines; ++i) ASSERT_EQ(::write(fd, line.data(), line.size()), 202);
    ::close(fd);
  });
  for (auto& t : threads) t.join();
  const std::string text = ReadFile(path);
  int mine = 0, other = 0;
  std::size_t pos = 0;
  for (std::size_t end; (end = text.find("\r\n", pos)) != std::string::npos; pos = end + 2) {
    const std::string line = text.substr(pos, end - pos);
    if (line == ours) {
      ++mine;
    } else {
      ASSERT_EQ(line, theirs);
      ++other;
    }
  }
  EXPECT_EQ(pos, text.size());
  EXPECT_EQ(mine, 3 * kLines);
  EXPECT_EQ(other, kLines);
}

// A SIGHUP lets the files go while threads write: the next opening meets the
// end of a batch still being copied in, through a descriptor already let go.
// However long that writer is held up (a loaded machine), its half-copied
// line is never taken for a torn one and ended, which would add empty lines.
TEST_F(LogFileTest, FilesLetGoWhileThreadsWriteGetNoLineEndsOfTheirOwn) {
  const std::string path = Path("busy.log");
  constexpr int kWriters = 12, kBatches = 12, kLinesPerBatch = 2000;
  std::atomic<bool> writing{true};
  std::thread letting_go([&] {
    while (writing) CloseLogFiles();
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int b = 0; b < kBatches; ++b) {
        std::string batch;
        for (int i = 0; i < kLinesPerBatch; ++i)
          batch += "w" + std::to_string(w) + " " + std::string(120, 'x') + "\r\n";
        AppendLine(path, batch);
      }
    });
  }
  for (auto& t : writers) t.join();
  writing = false;
  letting_go.join();
  const std::string text = ReadFile(path);
  std::size_t lines = 0, empty = 0, pos = 0;
  for (std::size_t end; (end = text.find("\r\n", pos)) != std::string::npos; pos = end + 2) {
    ++lines;
    empty += end == pos;
  }
  EXPECT_EQ(pos, text.size());
  EXPECT_EQ(empty, 0u);
  EXPECT_EQ(lines, static_cast<std::size_t>(kWriters * kBatches * kLinesPerBatch));
}

}  // namespace
}  // namespace ostrel::foundation
