// The whole program against a failing disk: killed with SIGKILL in the
// middle of a flood and started again, and run with its log folder on a
// tmpfs that fills up and frees again. No line of the files is ever glued
// onto a torn one, the service runs on through a full disk, reports what it
// loses in a few lines with counts, and writes again once there is space.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/service/module_support.h"
#include "tests/service/peers.h"
#include "tests/service/service_process.h"

namespace ostrel::service {
namespace {

using namespace std::chrono_literals;
using test::WaitUntil;

std::size_t Count(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

std::string SentLine(int id, std::size_t n) {
  return "<13>Dec 12 10:00:00 host1 app: c" + std::to_string(id) + " n" + std::to_string(n) +
         " the quick brown fox jumps over the lazy dog\n";
}

// "yyyy-MM-dd HH:mm:ss" at `at`.
bool StampAt(const std::string& line, std::size_t at) {
  static const std::string shape = "dddd-dd-dd dd:dd:dd";
  if (line.size() < at + shape.size()) return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    const char c = line[at + i];
    if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(c)) : c != shape[i])
      return false;
  }
  return true;
}

// The backup line of one SentLine: its time stamp, then the sent line.
bool WholeBackupLine(const std::string& line) {
  if (!StampAt(line, 0) || line.size() < 20 || line[19] != ' ') return false;
  const std::string body = line.substr(20);
  int id = -1;
  std::size_t n = 0;
  return std::sscanf(body.c_str(), "[127.0.0.1] [User Level] [Notice] app: c%d n%zu", &id, &n) ==
             2 &&
         id >= 0 &&
         "[127.0.0.1] [User Level] [Notice] " + SentLine(id, n).substr(26) == body + "\n";
}

// Glued: a line holding a second time stamp after its start, i.e. a whole
// line written behind a torn one without a line end between them.
bool Glued(const std::string& line) {
  for (std::size_t i = 1; i < line.size(); ++i)
    if (StampAt(line, i)) return true;
  return false;
}

int ConnectTcp(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval tv{1, 0};  // a blocked send looks at the stop flag
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool SendAll(int fd, const std::string& data, const std::atomic<bool>* stop = nullptr) {
  std::size_t done = 0;
  while (done < data.size()) {
    if (stop != nullptr && *stop) return false;
    const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      continue;
    } else {
      return false;
    }
  }
  return true;
}

// Lines [from, from + count) of sender `id` on one connection, then closes it.
bool SendLines(int port, int id, std::size_t from, std::size_t count) {
  const int fd = ConnectTcp(port);
  if (fd < 0) return false;
  std::string data;
  for (std::size_t n = from; n < from + count; ++n) data += SentLine(id, n);
  const bool ok = SendAll(fd, data);
  ::close(fd);
  return ok;
}

// Senders that write batches of numbered lines until the connection breaks
// (the collector was killed) or they are stopped.
class Flood {
 public:
  Flood(int port, int senders, int first_id) {
    for (int i = 0; i < senders; ++i) {
      threads_.emplace_back([this, port, id = first_id + i] {
        const int fd = ConnectTcp(port);
        if (fd < 0) return;
        for (std::size_t n = 0; !stop_; n += 50) {
          std::string batch;
          for (std::size_t k = n; k < n + 50; ++k) batch += SentLine(id, k);
          if (!SendAll(fd, batch, &stop_)) break;
          std::this_thread::sleep_for(1ms);  // bounded: the files stay small
        }
        ::close(fd);
      });
    }
  }
  ~Flood() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

std::string ReadText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::filesystem::path OnlyFile(const std::filesystem::path& folder, const std::string& prefix) {
  for (const auto& e : std::filesystem::directory_iterator(folder))
    if (e.path().filename().string().rfind(prefix, 0) == 0) return e.path();
  return {};
}

void Append(const std::filesystem::path& file, const std::string& text) {
  std::ofstream(file, std::ios::app | std::ios::binary) << text;
}

// Adds a torn line to `file`, unless the kill already left one there (then
// adding would glue the two here, not in the service).
bool PlantTear(const std::filesystem::path& file, const std::string& text) {
  {
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    if (in.tellg() > 0) {
      in.seekg(-1, std::ios::end);
      if (in.get() != '\n') return false;
    }
  }
  Append(file, text);
  return true;
}

TEST(OstrelServiceDisk, KilledMidFloodAndStartedAgainLeavesNoGluedLine) {
  test::CollectorFolder app;
  const int tcp = test::FreePort(SOCK_STREAM);
  test::WriteIni(app, {.udp = false, .tcp_port = std::to_string(tcp)});
  const std::string starts = "[INFO] Ostrel starts.";
  constexpr int kRounds = 4;
  std::size_t torn_planted = 0;
  bool backup_planted = false, log_planted = false;
  for (int round = 1; round <= kRounds; ++round) {
    SCOPED_TRACE(round);
    test::ServiceProcess service(FAST_SERVICE, app.path());
    ASSERT_TRUE(service.Started());
    ASSERT_TRUE(WaitUntil(
        [&] { return Count(app.SystemLog(), starts) == static_cast<std::size_t>(round); }));
    auto backup_bytes = [&] {
      const std::filesystem::path file = OnlyFile(app.path() / "log", "syslog_");
      return file.empty() ? std::uintmax_t{0} : std::filesystem::file_size(file);
    };
    const std::uintmax_t before = backup_bytes();
    {
      Flood flood(tcp, 4, round * 10);
      // About 5000 lines of some 100 bytes, without reading a growing file.
      ASSERT_TRUE(WaitUntil([&] { return backup_bytes() >= before + 500000; }));
      service.Signal(SIGKILL);  // while four senders still write
      ASSERT_EQ(service.WaitExit(20s), 128 + SIGKILL);
    }
    if (round == 1) {
      // A kill lands between two writes most of the time; the tear it can
      // leave is made certain here for both files.
      backup_planted =
          PlantTear(OnlyFile(app.path() / "log", "syslog_"), "2026-12-12 10:00:00 [127.0.0.1] [Us");
      log_planted = PlantTear(OnlyFile(app.path() / "log", "system_"), "2026-12-12 10:00:00 [IN");
      if (backup_planted) ++torn_planted;
    }
  }
  test::ServiceProcess service(FAST_SERVICE, app.path());
  ASSERT_TRUE(WaitUntil([&] { return Count(app.SystemLog(), starts) == kRounds + 1; }));
  ASSERT_TRUE(SendLines(tcp, 99, 0, 100));
  ASSERT_TRUE(WaitUntil([&] {
    const auto lines = app.BackupLines();
    return !lines.empty() && lines.back().find("app: c99 n99 ") != std::string::npos;
  }));
  service.Signal(SIGTERM);
  ASSERT_EQ(service.WaitExit(60s), 0);

  // Each kill can tear at most the one write in progress, besides the tear
  // planted; every other line is whole and none is glued.
  std::size_t whole = 0, torn = 0;
  for (const std::string& line : app.BackupLines()) {
    EXPECT_FALSE(Glued(line)) << line;
    if (WholeBackupLine(line)) {
      ++whole;
    } else {
      ++torn;
      EXPECT_TRUE(StampAt(line, 0) || line.size() < 19) << line;
    }
  }
  EXPECT_GE(whole, kRounds * 4000u + 100u);
  EXPECT_LE(torn, kRounds + torn_planted);
  // A planted tear was ended before the next line (the kill's own tears are
  // counted above).
  if (backup_planted) {
    EXPECT_NE(ReadText(OnlyFile(app.path() / "log", "syslog_"))
                  .find("2026-12-12 10:00:00 [127.0.0.1] [Us\r\n"),
              std::string::npos);
  }
  for (const std::string& line : app.Lines("system_")) EXPECT_FALSE(Glued(line)) << line;
  if (log_planted) {
    EXPECT_NE(ReadText(OnlyFile(app.path() / "log", "system_")).find("2026-12-12 10:00:00 [IN\r\n"),
              std::string::npos);
  }
}

// Ends the file with a line that reaches the end of a 4 KiB page.
void PadToPageEnd(const std::filesystem::path& file) {
  const std::string head = "2026-12-12 10:00:00 [INFO] ";
  std::size_t need = (4096 - std::filesystem::file_size(file) % 4096) % 4096;
  if (need == 0) return;
  if (need < head.size() + 3) need += 4096;
  Append(file, head + std::string(need - head.size() - 2, 'x') + "\r\n");
}

// A tmpfs of its own on the collector's log folder, unmounted at the end.
class SmallDisk {
 public:
  SmallDisk(const std::filesystem::path& folder, const std::string& size) : folder_(folder) {
    const std::string options = "size=" + size + ",mode=0750";
    if (::mount("ostrel-test", folder.c_str(), "tmpfs", 0, options.c_str()) == 0) {
      mounted_ = true;
    } else {
      why_ = std::strerror(errno);
    }
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }

  // Takes every free byte, then gives `keep` of them back.
  void Fill(std::size_t keep) {
    filler_ = folder_ / "filler";
    const int fd = ::open(filler_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'f');
    off_t size = 0;
    for (;;) {
      const ssize_t n = ::write(fd, block.data(), block.size());
      if (n <= 0) break;
      size += n;
    }
    ASSERT_EQ(errno, ENOSPC);
    ASSERT_EQ(::ftruncate(fd, size - static_cast<off_t>(keep)), 0);
    ::close(fd);
  }
  void Free() { std::filesystem::remove(filler_); }

 private:
  std::filesystem::path folder_;
  std::filesystem::path filler_;
  bool mounted_ = false;
  std::string why_;
};

// Lost backup lines the service reported on stderr: each plain ERR00201 line
// is one, each folded line carries its count.
std::uint64_t ReportedLost(const std::string& out, const std::string& err, std::size_t* lines) {
  const std::string more = " more like it in the last second.";
  std::uint64_t lost = 0;
  *lines = 0;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (line.find(err) == std::string::npos) continue;
    ++*lines;
    const std::size_t end = line.size() >= more.size() ? line.size() - more.size() : 0;
    const std::size_t and_at = line.rfind(" and ", end);
    if (line.compare(end, std::string::npos, more) == 0 && and_at != std::string::npos) {
      lost += std::stoull(line.substr(and_at + 5, end - and_at - 5));
    } else {
      ++lost;
    }
  }
  return lost;
}

TEST(OstrelServiceDisk, FullLogFolderKeepsTheServiceRunningReportsFoldedAndResumes) {
  test::CollectorFolder app;
  SmallDisk disk(app.path() / "log", "1m");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs (needs root): " << disk.why();
  const int tcp = test::FreePort(SOCK_STREAM);
  test::WriteIni(app, {.udp = false, .tcp_port = std::to_string(tcp)});
  test::ServiceProcess service(FAST_SERVICE, app.path());
  ASSERT_TRUE(service.Started());
  ASSERT_TRUE(WaitUntil([&] { return Count(app.SystemLog(), "[INFO] Ostrel starts.") == 1; }));
  ASSERT_TRUE(SendLines(tcp, 0, 0, 100));
  ASSERT_TRUE(WaitUntil([&] { return app.BackupLines().size() == 100; }));

  // The system log ends at a page's end, so its next line needs space; one
  // page is left: the flood fills it, its write is cut mid-line, and the rest
  // of the flood finds no space at all.
  PadToPageEnd(OnlyFile(app.path() / "log", "system_"));
  disk.Fill(4096);
  constexpr std::size_t kFlood = 3000;
  const auto flood_start = std::chrono::steady_clock::now();
  ASSERT_TRUE(SendLines(tcp, 1, 0, kFlood));
  const std::string err201 = "Warning: ERR00201 : Backup SysLog file is invalid. : ";
  const std::string out_file = (app.path() / "service.out").string();
  auto whole_of_flood = [&] {
    std::size_t n = 0;
    for (const std::string& line : app.BackupLines())
      n += WholeBackupLine(line) && line.find("app: c1 ") != std::string::npos;
    return n;
  };
  std::size_t report_lines = 0;
  ASSERT_TRUE(WaitUntil([&] {
    return whole_of_flood() + ReportedLost(ReadText(out_file), err201, &report_lines) == kFlood;
  })) << "every line of the flood is written whole or reported lost\n"
      << ReadText(out_file);
  EXPECT_GT(whole_of_flood(), 0u) << "the page left took some lines";
  // Three lines and one count a second at most, however slow the build: a
  // loose bound in seconds, far below a line per lost message.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::steady_clock::now() - flood_start)
                           .count();
  EXPECT_LE(report_lines, 4u * static_cast<std::size_t>(seconds + 2))
      << "folded, not a line per lost message";
  EXPECT_NE(ReadText(out_file).find("No space left on device"), std::string::npos);

  service.Signal(SIGHUP);  // a system-log line on the full disk
  ASSERT_TRUE(WaitUntil([&] {
    return ReadText(out_file).find("Error: ERR00202 : System log file is invalid. : ") !=
           std::string::npos;
  })) << ReadText(out_file);
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(service.Running()) << "a full disk ended the service";

  // Space returns: the next lines are written, and the system log says what
  // was lost.
  disk.Free();
  ASSERT_TRUE(SendLines(tcp, 2, 0, 100));
  ASSERT_TRUE(WaitUntil([&] {
    std::size_t n = 0;
    for (const std::string& line : app.BackupLines())
      n += WholeBackupLine(line) && line.find("app: c2 ") != std::string::npos;
    return n == 100;
  }));
  const std::uint64_t lost = kFlood - whole_of_flood();
  ASSERT_TRUE(WaitUntil([&] {
    return Count(app.SystemLog(),
                 "[WARMING] Backup SysLog file written again: " + std::to_string(lost) +
                     " lines could not be written before.") == 1;
  })) << ::testing::PrintToString(app.SystemLog());
  service.Signal(SIGTERM);
  ASSERT_EQ(service.WaitExit(60s), 0);

  std::size_t torn = 0;
  for (const std::string& line : app.BackupLines()) {
    EXPECT_FALSE(Glued(line)) << line;
    torn += !WholeBackupLine(line);
  }
  EXPECT_LE(torn, 1u) << "only the write the full disk cut";
  for (const std::string& line : app.Lines("system_")) EXPECT_FALSE(Glued(line)) << line;
  const auto log = app.SystemLog();
  EXPECT_EQ(log.back(), "[INFO] Application stops.");
}

}  // namespace
}  // namespace ostrel::service
