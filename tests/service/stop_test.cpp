// Signals to the whole program while it works. SIGTERM: nothing the kernel
// acknowledged to a TCP sender is lost and no line is torn, and alarms stuck
// on a server that never answers do not hold the stop; a stop stuck after a
// failure still ends with the failure's exit code. SIGHUP: the log files
// are let go and opened again, nothing is lost and the service goes on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "platform/kernel/kernel_objects.h"
#include "platform/kernel/scoped_handle.h"
#include "tests/service/module_support.h"
#include "tests/service/peers.h"
#include "tests/service/service_process.h"
#include "tests/support/forward_sink.h"

namespace ostrel::service {
namespace {

using namespace std::chrono_literals;
using test::WaitUntil;

bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

int ConnectTcp(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval tv{1, 0};  // lets a blocked send look at the stop flag
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One TCP sender: numbered lines, paced, until the connection fails or it is
// told to stop; then what the kernel says the collector acknowledged.
class FloodSender {
 public:
  FloodSender(int id, int port) : id_(id), fd_(ConnectTcp(port)) {}
  ~FloodSender() {
    Stop();
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  void Start(int lines_per_ms) {
    thread_ = std::thread([this, lines_per_ms] { Run(lines_per_ms); });
  }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  static std::string Line(int id, std::size_t n) {
    return "<13>Dec 12 10:00:00 host1 app: c" + std::to_string(id) + " n" + std::to_string(n) +
           " the quick brown fox jumps over the lazy dog\n";
  }
  // Lines whose every byte the collector acknowledged.
  std::size_t AcknowledgedLines() const {
    std::size_t n = 0;
    while (n < ends_.size() && ends_[n] <= acked_) ++n;
    return n;
  }
  std::size_t Sent() const { return ends_.size(); }

 private:
  void Run(int lines_per_ms) {
    std::uint64_t total = 0;
    while (!stop_) {
      std::string batch;
      for (int i = 0; i < lines_per_ms; ++i) {
        batch += Line(id_, ends_.size());
        total += Line(id_, ends_.size()).size();
        ends_.push_back(total);
      }
      std::size_t done = 0;
      while (done < batch.size() && !stop_) {
        const ssize_t n = ::send(fd_, batch.data() + done, batch.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
          done += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
          continue;
        } else {
          stop_ = true;
        }
      }
      std::this_thread::sleep_for(1ms);
    }
    tcp_info info{};
    socklen_t len = sizeof info;
    ::getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &info, &len);
    // The count includes the connection's SYN.
    acked_ = info.tcpi_bytes_acked > 0 ? info.tcpi_bytes_acked - 1 : 0;
  }

  const int id_;
  const int fd_;
  std::atomic<bool> stop_{false};
  std::vector<std::uint64_t> ends_;  // byte offset after each line
  std::uint64_t acked_ = 0;
  std::thread thread_;
};

TEST(OstrelServiceStop, SigtermDuringATcpFloodKeepsEveryAcknowledgedLineWhole) {
  test::CollectorFolder app;
  const int tcp = test::FreePort(SOCK_STREAM);
  test::WriteIni(app, {.udp = false, .tcp_port = std::to_string(tcp)});
  test::ServiceProcess service(FAST_SERVICE, app.path());
  ASSERT_TRUE(service.Started());
  ASSERT_TRUE(WaitUntil([&] { return HasLine(app.SystemLog(), "[INFO] Ostrel starts."); }));

  constexpr int kSenders = 4;
  std::vector<std::unique_ptr<FloodSender>> senders;
  for (int i = 0; i < kSenders; ++i) {
    senders.push_back(std::make_unique<FloodSender>(i, tcp));
    ASSERT_TRUE(senders.back()->ok());
  }
  for (auto& s : senders) s->Start(50);  // up to 50 000 lines a second each
  // Every sender has lines in, so each has something acknowledged to check
  // (a loaded machine may start one sender late).
  ASSERT_TRUE(WaitUntil([&] {
    const std::vector<std::string> bodies = app.BackupBodies();
    if (bodies.size() < 4000) return false;
    std::set<int> ids;
    for (const std::string& body : bodies) {
      int id = -1;
      if (std::sscanf(body.c_str(), "[127.0.0.1] [User Level] [Notice] app: c%d ", &id) == 1)
        ids.insert(id);
    }
    return ids.size() == static_cast<std::size_t>(kSenders);
  }));
  service.Signal(SIGTERM);
  const std::optional<int> code = service.WaitExit(60s);
  for (auto& s : senders) s->Stop();
  ASSERT_TRUE(code.has_value()) << "the stop did not end";
  EXPECT_EQ(*code, 0);
  EXPECT_EQ(app.SystemLog().back(), "[INFO] Application stops.");

  // Every backup line is one whole sent line, once; every line the collector
  // acknowledged is there.
  std::map<int, std::set<std::size_t>> seen;
  std::size_t torn = 0, twice = 0;
  for (const std::string& body : app.BackupBodies()) {
    int id = -1;
    std::size_t n = 0;
    if (std::sscanf(body.c_str(), "[127.0.0.1] [User Level] [Notice] app: c%d n%zu", &id, &n) !=
            2 ||
        id < 0 || id >= kSenders ||
        "[127.0.0.1] [User Level] [Notice] " + FloodSender::Line(id, n).substr(26) != body + "\n") {
      ++torn;
      ADD_FAILURE() << "not a whole sent line: " << body;
      continue;
    }
    if (!seen[id].insert(n).second) ++twice;
  }
  EXPECT_EQ(torn, 0u);
  EXPECT_EQ(twice, 0u);
  for (int id = 0; id < kSenders; ++id) {
    const std::size_t acknowledged = senders[static_cast<std::size_t>(id)]->AcknowledgedLines();
    EXPECT_GT(acknowledged, 0u);
    std::size_t missing = 0;
    for (std::size_t n = 0; n < acknowledged; ++n) missing += seen[id].count(n) == 0;
    EXPECT_EQ(missing, 0u) << "sender " << id << ": " << acknowledged << " acknowledged of "
                           << senders[static_cast<std::size_t>(id)]->Sent() << " sent";
  }
}

// A server that takes connections and never says a word.
class SilentServer {
 public:
  SilentServer() {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_, 64);
    socklen_t len = sizeof a;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;  // the listener was shut down
        std::lock_guard l(mu_);
        held_.push_back(fd);
      }
    });
  }
  ~SilentServer() {
    ::shutdown(listen_, SHUT_RDWR);
    thread_.join();
    ::close(listen_);
    for (int fd : held_) ::close(fd);
  }
  int Port() const { return port_; }
  std::size_t Accepted() {
    std::lock_guard l(mu_);
    return held_.size();
  }

 private:
  int listen_ = -1;
  int port_ = 0;
  std::mutex mu_;
  std::vector<int> held_;
  std::thread thread_;
};

// Ten alarms on a silent SMTP server: all running, or two running and eight
// waiting for room. A stop ends them all at once, and each carries the
// interruption as its failure, also those that never ran.
struct StuckCase {
  const char* name;
  int concurrent;
};

class StuckAlarms : public ::testing::TestWithParam<StuckCase> {};

TEST_P(StuckAlarms, DoNotHoldTheStopAndCarryTheInterruption) {
  test::CollectorFolder app;
  SilentServer smtp;
  const int udp = test::FreePort(SOCK_DGRAM);
  // A two-minute read time-out: only cancelling can end these alarms soon.
  test::WriteIni(app, {.tcp = false,
                       .udp_port = std::to_string(udp),
                       .concurrent_alarms = GetParam().concurrent,
                       .extra = "[SMTP Alarm]\r\nEnable=1\r\nIP=127.0.0.1\r\nPort=" +
                                std::to_string(smtp.Port()) +
                                "\r\nEmailAddress=ops@x.test\r\nFromAddress=ostrel@x.test\r\n"
                                "Timeout=5000\r\nReadTimeout=120000\r\n"});
  test::ServiceProcess service(FAST_SERVICE, app.path());
  ASSERT_TRUE(service.Started());
  ASSERT_TRUE(WaitUntil([&] { return HasLine(app.SystemLog(), "[INFO] Ostrel starts."); }));
  constexpr int kAlarms = 10;
  const auto running = static_cast<std::size_t>(std::min(kAlarms, GetParam().concurrent));
  std::string lines;
  for (int i = 0; i < kAlarms; ++i) lines += "disk " + std::to_string(i) + " full\n";
  ASSERT_EQ(test::Logger(false, udp, "app", lines), 0);
  ASSERT_TRUE(WaitUntil([&] { return smtp.Accepted() == running; }));
  // A message is in the backup file only once its alarms were handed to the
  // pool, so the rest are in the waiting room by then.
  ASSERT_TRUE(
      WaitUntil([&] { return app.BackupLines().size() == static_cast<std::size_t>(kAlarms); }));

  service.Signal(SIGTERM);
  // A watchdog: only the cancel ends these alarms within their two minutes.
  const std::optional<int> code = service.WaitExit(30s);
  ASSERT_TRUE(code.has_value()) << "the stop waited for the stuck alarms";
  EXPECT_EQ(*code, 0);
  EXPECT_EQ(smtp.Accepted(), running);
  const auto log = app.SystemLog();
  EXPECT_EQ(log.back(), "[INFO] Application stops.");
  std::size_t reported = 0, interrupted = 0;
  for (const std::string& l : log) {
    if (l.rfind("[ERROR] Alarming Message - SMTP : error ", 0) != 0) continue;
    ++reported;
    if (l.find("Socket Error # 10004 Interrupted system call.") != std::string::npos) {
      ++interrupted;
    }
  }
  EXPECT_EQ(reported, static_cast<std::size_t>(kAlarms)) << ::testing::PrintToString(log);
  EXPECT_EQ(interrupted, static_cast<std::size_t>(kAlarms)) << ::testing::PrintToString(log);
}

INSTANTIATE_TEST_SUITE_P(OstrelServiceStop, StuckAlarms,
                         ::testing::Values(StuckCase{"AllRunning", 500},
                                           StuckCase{"MostWaiting", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// Twenty SMS alarms to an HTTP gateway that accepts and never answers, one
// running and one waiting place: the refused ones and, at the stop, the
// cancelled ones never heard a status, so their lines say -1 as a time-out
// does, never 200.
TEST(OstrelServiceStop, HttpAlarmsThatHeardNoReplyLogResponseCodeMinusOne) {
  test::CollectorFolder app;
  SilentServer gateway;
  const int udp = test::FreePort(SOCK_DGRAM);
  test::WriteIni(app, {.tcp = false,
                       .udp_port = std::to_string(udp),
                       .concurrent_alarms = 1,
                       .extra = "NoQueuingAlarm=1\r\n[HTTP-SMS Alarm]\r\nEnable=1\r\nMethod=Get\r\n"
                                "URL=http://127.0.0.1:" +
                                std::to_string(gateway.Port()) +
                                "/send?to=$MSISDN&text=$MESSAGE\r\nMSISDN FieldValue=0400\r\n"
                                "Timeout=5000\r\nReadTimeout=5000\r\n"});
  test::ServiceProcess service(FAST_SERVICE, app.path());
  ASSERT_TRUE(service.Started());
  ASSERT_TRUE(WaitUntil([&] { return HasLine(app.SystemLog(), "[INFO] Ostrel starts."); }));
  constexpr int kAlarms = 20;
  std::string lines;
  for (int i = 0; i < kAlarms; ++i) lines += "disk " + std::to_string(i) + " full\n";
  ASSERT_EQ(test::Logger(false, udp, "app", lines), 0);
  ASSERT_TRUE(WaitUntil([&] { return gateway.Accepted() >= 1; }));
  ASSERT_TRUE(
      WaitUntil([&] { return app.BackupLines().size() == static_cast<std::size_t>(kAlarms); }));

  service.Signal(SIGTERM);
  const std::optional<int> code = service.WaitExit(30s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
  const auto log = app.SystemLog();
  const std::string head = "[ERROR] Alarming Message - HTTP-SMS : Response code=";
  std::size_t refused = 0, interrupted = 0;
  for (const std::string& l : log) {
    if (l.rfind(head, 0) != 0) continue;
    EXPECT_EQ(l.compare(head.size(), 3, "-1 "), 0) << l;
    if (l.find(" Execution queue is too long.") != std::string::npos) ++refused;
    if (l.find("Socket Error # 10004 Interrupted system call.") != std::string::npos) {
      ++interrupted;
    }
  }
  EXPECT_GE(refused, 1u) << ::testing::PrintToString(log);
  EXPECT_GE(interrupted, 1u) << ::testing::PrintToString(log);
}

// `count` UDP datagrams to the port as fast as they go, each forwarded.
void Burst(int port, int first, int count) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int i = first; i < first + count; ++i) {
    const std::string m = "<13>Dec 12 10:00:00 host1 app: fwd=" + std::to_string(i) + " burst";
    ::sendto(fd, m.data(), m.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  ::close(fd);
}

// Syslog forwarding to `sink`, UDP on `udp`, no TCP.
void WriteForwardingIni(const test::CollectorFolder& app, int udp, const test::ForwardSink& sink) {
  test::WriteIni(app, {.tcp = false,
                       .udp_port = std::to_string(udp),
                       .extra = "[SysLog Alarm]\r\nEnable=1\r\nIP=127.0.0.1\r\nPort=" +
                                std::to_string(sink.Port()) + "\r\n"});
}

// SIGTERM; the stop ends with exit code 0 and its last line, and no phase
// overran its bound.
::testing::AssertionResult StopsCleanly(test::ServiceProcess& service,
                                        const test::CollectorFolder& app) {
  service.Signal(SIGTERM);
  const std::optional<int> code = service.WaitExit(60s);  // a watchdog: the bound is 10 + 2 s
  if (!code.has_value()) return ::testing::AssertionFailure() << "the stop did not end";
  if (*code != 0) return ::testing::AssertionFailure() << "exit code " << *code;
  const auto log = app.SystemLog();
  if (log.empty() || log.back() != "[INFO] Application stops.")
    return ::testing::AssertionFailure() << "the last line is not \"Application stops.\"";
  for (const std::string& l : log) {
    if (l.find("Stop: waiting for") != std::string::npos) return ::testing::AssertionFailure() << l;
  }
  return ::testing::AssertionSuccess();
}

// Stops after bursts of forwarded messages, each at another moment: every
// stop ends, with exit code 0, its last line and no phase over its bound.
// OSTREL_STOP_TEST_RUNS asks for more runs (bench/service/stop_bench is the
// long form).
TEST(OstrelServiceStop, EveryStopAfterBurstsOfForwardsEnds) {
  const char* asked = std::getenv("OSTREL_STOP_TEST_RUNS");
  const int runs = asked != nullptr && std::atoi(asked) > 0 ? std::atoi(asked) : 4;
  for (int run = 0; run < runs; ++run) {
    test::CollectorFolder app;
    test::ForwardSink sink("fwd=");
    const int udp = test::FreePort(SOCK_DGRAM);
    WriteForwardingIni(app, udp, sink);
    test::ServiceProcess service(FAST_SERVICE, app.path());
    ASSERT_TRUE(service.Started());
    ASSERT_TRUE(WaitUntil([&] { return HasLine(app.SystemLog(), "[INFO] Ostrel starts."); }));
    for (int b = 0; b < 3; ++b) Burst(udp, b * 3000, 3000);
    // From at once to well after the last burst, as a stop may come.
    std::this_thread::sleep_for(std::chrono::milliseconds((run * 137) % 400));
    EXPECT_TRUE(StopsCleanly(service, app)) << "run " << run;
  }
}

// Runs the kernel objects' peer program to its end; its exit code, or -1.
int RunKernelPeer(std::vector<std::string> args) {
  args.insert(args.begin(), KERNEL_PEER);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Another program of the user, out of descriptors, looks over the shared
// table of named objects (as a wait on a mutex does) while the service runs.
// It cannot read the service's /proc entry and must take the service for
// alive: the queue waits the service's stop relies on stay the service's,
// and the stop ends.
TEST(OstrelServiceStop, ANeighbourOutOfDescriptorsLeavesTheStopAlone) {
  test::CollectorFolder app;
  test::ForwardSink sink("fwd=");
  const int udp = test::FreePort(SOCK_DGRAM);
  WriteForwardingIni(app, udp, sink);
  test::ServiceProcess service(FAST_SERVICE, app.path());
  ASSERT_TRUE(service.Started());
  ASSERT_TRUE(WaitUntil([&] { return HasLine(app.SystemLog(), "[INFO] Ostrel starts."); }));
  Burst(udp, 0, 100);
  ASSERT_TRUE(WaitUntil([&] { return sink.Count() >= 100; }));

  const std::string name = "stoptest/" + std::to_string(::getpid()) + "/held";
  platform::ScopedHandle held(platform::CreateMutexObject(true, name));
  ASSERT_TRUE(held);
  // Its wait times out after several looks over the table.
  EXPECT_EQ(RunKernelPeer({"wait-mutex-starved", name, "600"}), 0)
      << "4: it took the mutex this live process holds";

  EXPECT_TRUE(StopsCleanly(service, app));
}

// Today's system log of the collector as a pipe with room for `lines` (their
// texts after the time stamp) and not a byte more: the writes after them
// wait for ever, as on a log whose reader stalls. When it goes, the pipe
// gives way to a file of what came in, for the test's checks and output.
class StallingSystemLog {
 public:
  StallingSystemLog(const test::CollectorFolder& app, const std::vector<std::string>& lines) {
    char day[16];
    const std::time_t now = std::time(nullptr);
    std::strftime(day, sizeof day, "%Y-%m-%d", std::localtime(&now));
    path_ = app.path() / "log" / ("system_" + std::string(day) + ".log");
    if (::mkfifo(path_.c_str(), 0640) != 0) return;
    fd_ = ::open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return;
    // One page: a line merges into it while it fits, and none fits after.
    const long page = ::sysconf(_SC_PAGESIZE);
    if (::fcntl(fd_, F_SETPIPE_SZ, static_cast<int>(page)) != page) return;
    std::size_t room = 0;
    for (const std::string& l : lines) room += 19 + 1 + l.size() + 2;  // stamp, blank, CR LF
    if (room >= static_cast<std::size_t>(page)) return;
    filler_ = static_cast<std::size_t>(page) - room;
    ready_ =
        ::write(fd_, std::string(filler_, '-').data(), filler_) == static_cast<ssize_t>(filler_);
  }
  ~StallingSystemLog() {
    if (fd_ < 0) return;
    std::string in;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(fd_, buffer, sizeof buffer)) > 0)
      in.append(buffer, static_cast<std::size_t>(n));
    ::close(fd_);
    ::unlink(path_.c_str());
    std::ofstream(path_, std::ios::binary) << in.substr(std::min(filler_, in.size()));
  }
  StallingSystemLog(const StallingSystemLog&) = delete;
  StallingSystemLog& operator=(const StallingSystemLog&) = delete;

  bool Ready() const { return ready_; }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  std::size_t filler_ = 0;
  bool ready_ = false;
};

// A port setting that can never be opened ends the service with a failure,
// and its stop then hangs on a log that takes no more lines: the stop watch
// ends the process with the failure's exit code, so the unit's restart
// policy still sees a failure.
TEST(OstrelServiceStop, AFailureWhoseStopIsStuckEndsWithTheFailuresExitCode) {
  test::CollectorFolder app;
  test::WriteIni(app, {.tcp_port = "70000"});
  const std::vector<std::string> start = {
      "[INFO] Window Service Application starts.",
      "[ERROR] Configuration error : [System] SysLogTCPPort=70000 : '70000' is not a port from 0 "
      "to 65535"};
  std::optional<test::ServiceProcess> service;  // ended after the log is read
  {
    StallingSystemLog log(app, start);
    ASSERT_TRUE(log.Ready()) << std::strerror(errno);
    service.emplace(FAST_SERVICE, app.path());
    ASSERT_TRUE(service->Started());
    // A watchdog: the receivers' phase is bounded by 5 + 2 + 5 s.
    const std::optional<int> code = service->WaitExit(90s);
    ASSERT_TRUE(code.has_value()) << "the stuck stop did not end";
    EXPECT_EQ(*code, 1);
  }
  // The start's lines went in and the stop's first line stuck: the watch ended it.
  EXPECT_EQ(app.SystemLog(), start);
}

// Voluntary thread switches of the whole process over `seconds`, a second.
double SwitchesPerSecond(pid_t pid, int seconds) {
  auto total = [pid] {
    long long sum = 0;
    std::error_code ec;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
      std::ifstream in(task.path() / "status");
      std::string line;
      while (std::getline(in, line)) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) sum += std::stoll(line.substr(24));
      }
    }
    return sum;
  };
  const long long before = total();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  return static_cast<double>(total() - before) / seconds;
}

// A daemon that waits does not spin: idle, and while an alarm hangs on a
// gateway that never answers, the service's threads together switch a few
// times a second (its one-second timers), not hundreds.
TEST(OstrelServiceIdle, AWaitingServiceBarelySwitches) {
  test::CollectorFolder app;
  SilentServer gateway;
  test::ForwardSink sink("fwd=");
  const int udp = test::FreePort(SOCK_DGRAM);
  test::WriteIni(app, {.tcp = false,
                       .udp_port = std::to_string(udp),
                       .extra = "[SysLog Alarm]\r\nEnable=1\r\nIP=127.0.0.1\r\nPort=" +
                                std::to_string(sink.Port()) +
                                "\r\n[HTTP-SMS Alarm]\r\nEnable=1\r\nMethod=Get\r\n"
                                "URL=http://127.0.0.1:" +
                                std::to_string(gateway.Port()) +
                                "/send?to=$MSISDN&text=$MESSAGE\r\nMSISDN FieldValue=0400\r\n"
                                "Timeout=5000\r\n"});
  test::ServiceProcess service(FAST_SERVICE, app.path());
  ASSERT_TRUE(service.Started());
  ASSERT_TRUE(WaitUntil([&] { return HasLine(app.SystemLog(), "[INFO] Ostrel starts."); }));
  std::this_thread::sleep_for(500ms);  // the start's own work settles
  const double idle = SwitchesPerSecond(service.pid(), 2);
  Burst(udp, 0, 1);
  ASSERT_TRUE(WaitUntil([&] { return gateway.Accepted() >= 1 && !sink.Seen().empty(); }));
  std::this_thread::sleep_for(200ms);
  const double held = SwitchesPerSecond(service.pid(), 2);
  // Loose: a wait that polls instead of sleeping switches hundreds of times a second.
  EXPECT_LT(idle, 100.0);
  EXPECT_LT(held, 100.0);
  RecordProperty("idle_switches_per_second", std::to_string(idle));
  RecordProperty("held_switches_per_second", std::to_string(held));
}

// Sends lines [from, from + count) of sender `id` on a new connection, then
// closes it; false when the connection failed.
bool SendLines(int port, int id, std::size_t from, std::size_t count) {
  const int fd = ConnectTcp(port);
  if (fd < 0) return false;
  bool ok = true;
  for (std::size_t n = from; n < from + count && ok; ++n) {
    const std::string line = FloodSender::Line(id, n);
    std::size_t done = 0;
    while (done < line.size() && ok) {
      const ssize_t r = ::send(fd, line.data() + done, line.size() - done, MSG_NOSIGNAL);
      if (r > 0) done += static_cast<std::size_t>(r);
      ok = r > 0 || errno == EAGAIN || errno == EINTR;
    }
  }
  ::close(fd);
  return ok;
}

// Whether the process holds a descriptor of this file.
bool HoldsFile(pid_t pid, const std::filesystem::path& file) {
  std::error_code ec;
  for (const auto& e :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    if (std::filesystem::read_symlink(e.path(), ec) == file) return true;
  }
  return false;
}

TEST(OstrelServiceSignals, SighupLetsTheRotatedFilesGoLosesNothingAndNeverStops) {
  test::CollectorFolder app;
  const int tcp = test::FreePort(SOCK_STREAM);
  test::WriteIni(app, {.udp = false, .tcp_port = std::to_string(tcp)});
  test::ServiceProcess service(FAST_SERVICE, app.path());
  ASSERT_TRUE(service.Started());
  ASSERT_TRUE(WaitUntil([&] { return HasLine(app.SystemLog(), "[INFO] Ostrel starts."); }));

  // Rotation as logrotate does it: move the quiet file away, then SIGHUP.
  ASSERT_TRUE(SendLines(tcp, 0, 0, 100));
  ASSERT_TRUE(WaitUntil([&] { return app.BackupLines().size() == 100; }));
  std::filesystem::path backup;
  for (const auto& e : std::filesystem::directory_iterator(app.path() / "log"))
    if (e.path().filename().string().rfind("syslog_", 0) == 0) backup = e.path();
  const std::filesystem::path rotated = backup.string() + ".1";
  std::filesystem::rename(backup, rotated);
  ASSERT_TRUE(HoldsFile(service.pid(), rotated));  // a quiet file stays open
  service.Signal(SIGHUP);
  ASSERT_TRUE(WaitUntil([&] { return !HoldsFile(service.pid(), rotated); }));

  // SIGHUP again and again while four senders write: every line arrives once.
  constexpr std::size_t kLines = 2000;
  std::vector<std::thread> senders;
  std::atomic<int> failed{0};
  for (int id = 1; id <= 4; ++id)
    senders.emplace_back([&, id] { failed += !SendLines(tcp, id, 0, kLines); });
  for (int i = 0; i < 20; ++i) {
    service.Signal(SIGHUP);
    std::this_thread::sleep_for(5ms);
  }
  for (auto& t : senders) t.join();
  EXPECT_EQ(failed, 0);
  ASSERT_TRUE(WaitUntil([&] { return app.BackupLines().size() == 100 + 4 * kLines; }))
      << app.BackupLines().size();
  std::set<std::string> distinct;
  for (const auto& body : app.BackupBodies()) distinct.insert(body);
  EXPECT_EQ(distinct.size(), 100 + 4 * kLines);
  EXPECT_TRUE(std::filesystem::exists(backup));  // opened again at its path
  for (const auto& e : std::filesystem::directory_iterator(app.path() / "log")) {
    if (e.path().extension() != ".log") continue;  // the service's own files
    struct stat st {};
    ASSERT_EQ(::stat(e.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << e.path();
  }
  EXPECT_TRUE(service.Running());

  service.Signal(SIGTERM);
  const std::optional<int> code = service.WaitExit(60s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
  const auto log = app.SystemLog();
  // Signals sent while one is pending merge into it: at least the first two.
  EXPECT_GE(std::count(log.begin(), log.end(),
                       "[INFO] SIGHUP: log files closed and opened again; the service goes on."),
            2);
  EXPECT_EQ(log.back(), "[INFO] Application stops.");
}

}  // namespace
}  // namespace ostrel::service
