/*
 * Support for inet tests that run peers as child processes and wait on files and ports.
 * PeerProcess spawns a command with its standard input and output on pipes. It reads the child's
 * output until a "PORT <n>" line gives the port. On destruction it closes the input pipe, waits,
 * and then moves on to SIGTERM and SIGKILL. MakeTempDir records each folder together with the
 * making process's id in one function-local registry; at normal exit that registry removes only
 * the current process's folders. The wait helpers poll files or connects every 20 ms until a 20 s
 * deadline, and FullBacklog fills a loopback listener's accept queue with connections it never
 * accepts.
 */
#include "tests/inet/support/peer_process.h"

#include "tests/support/reserved_port.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

extern char** environ;

namespace ostrel::testing {

PeerProcess::PeerProcess(std::vector<std::string> argv) {
  // Both pipes are close-on-exec, so other spawned programs do not inherit them; adddup2 onto 0
  // and 1 gives the child copies without that flag.
  int in[2];
  int out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<char*> args;
  // posix_spawnp takes a null-terminated array of writable char pointers; these point into argv,
  // which outlives the call.
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  // posix_spawnp returns an error number rather than setting errno; the parent's ends are taken
  // over below in both cases.
  int rc = ::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  // The child's ends are closed above, so a read on stdout_fd_ returns 0 once the child exits, and
  // Port reports that as an early end.
  stdin_fd_ = in[1];
  stdout_fd_ = out[0];
  if (rc != 0) {
    pid_ = -1;
    throw std::runtime_error("cannot start " + argv[0]);
  }
}

// Closing stdin first is the peers' cue to end. The loop then polls up to 100 × 50 ms = 5 s and
// sends SIGTERM on the eleventh try, about 0.5 s in. A child still alive after that gets SIGKILL
// and a blocking wait, so it is always reaped.
PeerProcess::~PeerProcess() {
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
  if (pid_ > 0) {
    int status = 0;
    for (int i = 0; i < 100; ++i) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      if (i == 10) ::kill(pid_, SIGTERM);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
  }
  // The output pipe is closed only after the child is reaped, so a child still writing while it
  // shuts down does not meet a closed pipe.
  if (stdout_fd_ >= 0) ::close(stdout_fd_);
}

// The result is cached in port_, so later calls return without reading. Output builds up in text
// until "PORT " is followed by a newline. For "ready\nPORT 40123\n", at is 6 and atoi reads from
// offset 11, giving 40123.
int PeerProcess::Port() {
  if (port_ != 0) return port_;
  std::string text;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    size_t at = text.find("PORT ");
    size_t eol = at == std::string::npos ? at : text.find('\n', at);
    if (eol != std::string::npos) {
      port_ = std::atoi(text.c_str() + at + 5);
      return port_;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) throw std::runtime_error("peer did not report its port");
    pollfd p{stdout_fd_, POLLIN, 0};
    // A poll that times out or fails loops back to the deadline check, which throws once no time
    // is left.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[256];
    ssize_t n = ::read(stdout_fd_, buf, sizeof buf);
    // A read of 0 means end of file: the child exited or closed its output without printing the
    // line.
    if (n <= 0) throw std::runtime_error("peer ended before reporting its port");
    text.append(buf, static_cast<size_t>(n));
  }
}

namespace {

// The folders MakeTempDir made, removed at exit. A forked child that exits
// normally leaves them to the process that made them.
class MadeFolders {
 public:
  // This runs among the static destructors at normal exit, in every process that inherited the
  // list through fork. Comparing the maker's pid keeps a child from deleting its parent's folders.
  // Errors from remove_all are ignored.
  ~MadeFolders() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [dir, maker] : dirs_) {
      if (maker != ::getpid()) continue;
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);
    }
  }
  void Add(const std::string& dir) {
    std::lock_guard<std::mutex> lock(mutex_);
    dirs_.emplace_back(dir, ::getpid());
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, pid_t>> dirs_;
};

// A function-local static is built on first use, so it exists before any folder is recorded and is
// destroyed at normal exit.
MadeFolders& Made() {
  static MadeFolders made;
  return made;
}

}  // namespace

std::string MakeTempDir() {
  MadeFolders& made = Made();
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR falls back to /tmp just like an unset one; mkdtemp replaces the six X in place
  // and creates the folder with mode 0700.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/ostrel-inet-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  made.Add(pattern);
  return pattern;
}

std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// The whole file is reread every 20 ms. After 20 s it returns what it has, even if that is fewer
// than n lines, so callers must check the count.
std::vector<std::string> WaitForLines(const std::string& path, size_t n) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    std::vector<std::string> lines = ReadLines(path);
    if (lines.size() >= n || std::chrono::steady_clock::now() > deadline) return lines;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

int PickFreePort() { return test::ReservePort(); }

// Each try uses a fresh socket; a refused connect costs one 20 ms pause before the next try.
bool WaitForListening(int port) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Each tab-separated field is decoded as base64: each character shifts six bits into acc, and a
// byte is emitted whenever eight bits are pending. '=' and any other character outside the
// alphabet is skipped. For "QQ==": 'Q' is 16, then acc = 16 << 6 | 16 = 1040 with 12 bits, so
// (1040 >> 4) & 0xFF = 65 is emitted and 4 bits stay unused.
std::vector<std::string> DecodeRecord(const std::string& line) {
  // The list starts with one empty field, so an empty line yields one empty field and each tab
  // opens the next.
  std::vector<std::string> fields(1);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : line) {
    // Resetting acc and bits at a tab keeps one field's leftover bits from spilling into the next.
    if (c == '\t') {
      fields.emplace_back();
      acc = 0;
      bits = 0;
      continue;
    }
    int v = c >= 'A' && c <= 'Z'   ? c - 'A'
            : c >= 'a' && c <= 'z' ? c - 'a' + 26
            : c >= '0' && c <= '9' ? c - '0' + 52
            : c == '+'             ? 62
            : c == '/'             ? 63
                                   : -1;
    if (v < 0) continue;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      fields.back() += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return fields;
}

std::string SourceDir() {
  const char* dir = std::getenv("OSTREL_TEST_SOURCE_DIR");
  if (dir == nullptr) throw std::runtime_error("OSTREL_TEST_SOURCE_DIR is not set");
  return dir;
}

// Binding port 0 lets the kernel choose the port, read back with getsockname; a backlog of 0 asks
// for the shortest accept queue.
FullBacklog::FullBacklog() {
  listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listen_, 0);
  socklen_t len = sizeof addr;
  ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Four non-blocking connects that are never accepted fill that queue. addr already holds the
  // chosen port, and the 100 ms pause gives the handshakes time to complete.
  for (int i = 0; i < 4; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    fillers_.push_back(fd);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

FullBacklog::~FullBacklog() {
  for (int fd : fillers_) ::close(fd);
  ::close(listen_);
}

}  // namespace ostrel::testing
