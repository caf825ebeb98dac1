// Intake benchmark: N syslog messages over UDP (as fast as possible, then
// paced at 100k, 50k and 20k per second), then N over TCP, to
// OstrelService (backup enabled) and to rsyslogd (imudp/imtcp into a file),
// one after the other on 127.0.0.1. Prints messages per second as written
// to each one's file, the lines missing, the kernel's receive-buffer drops
// of each UDP socket, the ratio, and the service's peak memory.
//
// usage: service_intake_bench <OstrelService binary> [messages per phase]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int FreePort(int type) {
  int fd = ::socket(AF_INET, type, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

pid_t Spawn(std::vector<std::string> argv, const fs::path& out) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  pid_t pid = -1;
  if (::posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

void Stop(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
}

// Counts lines of a growing file without rereading it.
class LineCounter {
 public:
  explicit LineCounter(fs::path p) : path_(std::move(p)) {}
  std::size_t Count() {
    std::ifstream in(path_, std::ios::binary);
    if (!in) return lines_;
    in.seekg(static_cast<std::streamoff>(offset_));
    char buf[65536];
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
      for (std::streamsize i = 0; i < in.gcount(); ++i) lines_ += buf[i] == '\n';
      offset_ += static_cast<std::size_t>(in.gcount());
    }
    return lines_;
  }

 private:
  fs::path path_;
  std::size_t offset_ = 0;
  std::size_t lines_ = 0;
};

// Drops counted by the kernel for the UDP socket bound to port (on
// 127.0.0.1 or on all addresses); -1 while there is none.
long UdpDrops(int port) {
  char local[32], any[32];
  std::snprintf(local, sizeof local, "0100007F:%04X", port);
  std::snprintf(any, sizeof any, "00000000:%04X", port);
  std::ifstream in("/proc/net/udp");
  std::string line;
  while (std::getline(in, line)) {
    if (line.find(local) == std::string::npos && line.find(any) == std::string::npos) continue;
    std::istringstream fields(line);
    std::string f, last;
    while (fields >> f) last = f;
    return std::stol(last);
  }
  return -1;
}

bool WaitFor(const std::function<bool()>& pred, int seconds) {
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  while (!pred()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::string Message(std::size_t i) {
  return "<134>Dec 12 10:00:00 benchhost bench[42]: message " + std::to_string(i) +
         " of the intake benchmark with some ordinary text\n";
}

struct Result {
  double per_second = 0;
  std::size_t written = 0;
  long drops = 0;
};

// Sends n messages (UDP at `rate` per second when rate > 0, else as fast as
// possible) and waits until the file stops growing (1 s) or has them all.
Result Measure(bool tcp, int port, std::size_t n, LineCounter& counter, double rate = 0) {
  const std::size_t before = counter.Count();
  const auto start = Clock::now();
  if (tcp) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      std::string batch;
      for (std::size_t i = 0; i < n; ++i) {
        batch += Message(i);
        if (batch.size() > 60000 || i + 1 == n) {
          if (::send(fd, batch.data(), batch.size(), MSG_NOSIGNAL) < 0) break;
          batch.clear();
        }
      }
    }
    ::shutdown(fd, SHUT_WR);
    WaitFor([&] { return counter.Count() - before >= n; }, 120);
    ::close(fd);
  } else {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (std::size_t i = 0; i < n; ++i) {
      if (rate > 0 && i % 50 == 0) {
        std::this_thread::sleep_until(
            start + std::chrono::duration_cast<Clock::duration>(
                        std::chrono::duration<double>(static_cast<double>(i) / rate)));
      }
      std::string m = Message(i);
      m.pop_back();
      ::sendto(fd, m.data(), m.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    ::close(fd);
  }
  // Until everything is there, or nothing more came for a second.
  std::size_t last = counter.Count();
  auto last_change = Clock::now();
  auto last_line = Clock::now();
  while (counter.Count() - before < n && Clock::now() - last_change < std::chrono::seconds(1)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (counter.Count() != last) {
      last = counter.Count();
      last_change = last_line = Clock::now();
    }
  }
  if (counter.Count() - before >= n) last_line = Clock::now();
  Result r;
  r.written = counter.Count() - before;
  const double seconds = std::chrono::duration<double>(last_line - start).count();
  r.per_second = seconds > 0 ? static_cast<double>(r.written) / seconds : 0;
  return r;
}

long PeakKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <OstrelService> [messages]\n", argv[0]);
    return 2;
  }
  const std::size_t n = argc > 2 ? std::stoul(argv[2]) : 100000;
  char tmpl[] = "/tmp/ostrel-bench-XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  const fs::path app = dir / "app";
  fs::create_directories(app / "bin");
  fs::create_directories(app / "conf");
  fs::create_directories(app / "log");
  fs::create_directories(dir / "rsyslog");

  const int o_udp = FreePort(SOCK_DGRAM), o_tcp = FreePort(SOCK_STREAM);
  const int r_udp = FreePort(SOCK_DGRAM), r_tcp = FreePort(SOCK_STREAM);
  std::ofstream(app / "conf" / "SysInit.ini")
      << "[System]\nInitStart=1\nSysLogUDPEnable=1\nSysLogPort=" << o_udp
      << "\nSysLogTCPEnable=1\nSysLogTCPPort=" << o_tcp
      << "\nSysLogMessageIPType=0\nSysLogTCPTimeout=60000\n[SysLog File Backup]\nEnable=1\n";
  std::ofstream(dir / "rsyslog" / "rsyslog.conf")
      << "global(workDirectory=\"" << (dir / "rsyslog").string() << "\")\n"
      << "module(load=\"imudp\")\nmodule(load=\"imtcp\")\n"
      << "input(type=\"imudp\" address=\"127.0.0.1\" port=\"" << r_udp << "\" ruleset=\"out\")\n"
      << "input(type=\"imtcp\" address=\"127.0.0.1\" port=\"" << r_tcp << "\" ruleset=\"out\")\n"
      << "ruleset(name=\"out\") { action(type=\"omfile\" file=\""
      << (dir / "rsyslog" / "messages.log").string() << "\") }\n";

  ::setenv("OSTREL_APPPATH", app.c_str(), 1);
  const pid_t ostrel = Spawn({argv[1]}, dir / "ostrel.out");
  const pid_t rsyslog =
      Spawn({"/usr/sbin/rsyslogd", "-n", "-f", (dir / "rsyslog" / "rsyslog.conf").string(), "-i",
             (dir / "rsyslog" / "pid").string()},
            dir / "rsyslog.out");
  const bool ready = WaitFor([&] { return UdpDrops(o_udp) >= 0 && UdpDrops(r_udp) >= 0; }, 30);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // TCP listeners follow UDP
  if (!ready) {
    std::fprintf(stderr, "receivers did not start; see %s\n", dir.c_str());
    Stop(ostrel);
    Stop(rsyslog);
    return 1;
  }
  const std::string day = [] {
    std::time_t t = std::time(nullptr);
    char b[16];
    std::strftime(b, sizeof b, "%Y-%m-%d", std::localtime(&t));
    return std::string(b);
  }();
  LineCounter ostrel_lines(app / "log" / ("syslog_" + day + ".log"));
  LineCounter rsyslog_lines(dir / "rsyslog" / "messages.log");

  std::printf("messages per phase: %zu\n", n);
  std::printf("%-12s %-14s %14s %10s %10s\n", "phase", "receiver", "messages/s", "missing",
              "drops");
  struct Phase {
    bool tcp;
    double rate;  // UDP send rate per second; 0: as fast as possible
  };
  for (Phase phase : {Phase{false, 0}, Phase{false, 100000}, Phase{false, 50000},
                      Phase{false, 20000}, Phase{true, 0}}) {
    char name[32];
    if (phase.tcp)
      std::snprintf(name, sizeof name, "TCP");
    else if (phase.rate > 0)
      std::snprintf(name, sizeof name, "UDP %.0fk/s", phase.rate / 1000);
    else
      std::snprintf(name, sizeof name, "UDP flood");
    const long o_drops0 = UdpDrops(o_udp), r_drops0 = UdpDrops(r_udp);
    Result o = Measure(phase.tcp, phase.tcp ? o_tcp : o_udp, n, ostrel_lines, phase.rate);
    Result r = Measure(phase.tcp, phase.tcp ? r_tcp : r_udp, n, rsyslog_lines, phase.rate);
    o.drops = phase.tcp ? 0 : UdpDrops(o_udp) - o_drops0;
    r.drops = phase.tcp ? 0 : UdpDrops(r_udp) - r_drops0;
    std::printf("%-12s %-14s %14.0f %10zu %10ld\n", name, "OstrelService", o.per_second,
                n - o.written, o.drops);
    std::printf("%-12s %-14s %14.0f %10zu %10ld\n", name, "rsyslogd", r.per_second, n - r.written,
                r.drops);
    std::printf("%-12s ratio Ostrel/rsyslog: %.2f\n", name,
                r.per_second > 0 ? o.per_second / r.per_second : 0.0);
  }
  std::printf("OstrelService peak memory: %ld KiB\n", PeakKiB(ostrel));
  Stop(ostrel);
  Stop(rsyslog);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
