/*
 * Starts a receiver with posix_spawn, stdin from /dev/null and stdout and stderr into one file,
 * and reads its figures from /proc while it lives. pid_ is the only state: -1 means it never
 * started or has already been reaped, and every reader checks pid_ > 0 first and then returns -1
 * or 0. Stop and SignalAndWait reap the child and reset pid_, so once either has succeeded, the
 * readers stop touching /proc.
 */
#include "bench/service/bench_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace ostrel::bench {
namespace {

// Finds the line that begins "field:" in /proc/<pid>/status; stol skips the blanks and stops at "
// kB". Threads reuses it for a plain count. Returns -1 when the file or the field is missing.
long StatusKiB(pid_t pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
  return -1;
}

}  // namespace

BenchProcess::BenchProcess(std::vector<std::string> argv, const std::filesystem::path& output) {
  std::vector<char*> args;
  // The pointers aim into the by-value argv, which outlives the spawn. args[0] is taken as a path
  // as it stands, since posix_spawn does no PATH search.
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The child runs these actions in order: fd 1 is opened onto the file first, so the dup2 then
  // makes stderr share that file.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  // On failure pid_ becomes -1, so Running() is false and every reader returns its unknown value.
  if (::posix_spawn(&pid_, args[0], &fa, nullptr, args.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&fa);
}

BenchProcess::~BenchProcess() { Stop(); }

// Blocks in waitpid with no limit until the child is gone after SIGTERM.
void BenchProcess::Stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

// Polls waitpid with WNOHANG every 10 ms until the deadline. A child ended by SIGKILL yields 128 +
// 9 = 137. On timeout or a waitpid error pid_ is kept, so Stop can still end and reap it.
int BenchProcess::SignalAndWait(int sig, long limit_ms) {
  if (pid_ <= 0) return -1;
  ::kill(pid_, sig);
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (r < 0 || std::chrono::steady_clock::now() >= end) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

long BenchProcess::RssKiB() const { return pid_ > 0 ? StatusKiB(pid_, "VmRSS") : -1; }

long BenchProcess::PeakKiB() const { return pid_ > 0 ? StatusKiB(pid_, "VmHWM") : -1; }

void BenchProcess::ResetPeak() const {
  if (pid_ <= 0) return;
  std::ofstream("/proc/" + std::to_string(pid_) + "/clear_refs") << "5";
}

long BenchProcess::Threads() const { return pid_ > 0 ? StatusKiB(pid_, "Threads") : -1; }

// Each thread's status is read on its own; the error_code makes an unreadable task folder sum to 0
// instead of throwing.
long long BenchProcess::ContextSwitches() const {
  if (pid_ <= 0) return 0;
  long long sum = 0;
  std::error_code ec;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/task", ec)) {
    std::ifstream in(task.path() / "status");
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
          line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
        sum += std::stoll(line.substr(line.find(':') + 1));
      }
    }
  }
  return sum;
}

double BenchProcess::CpuSeconds() const {
  if (pid_ <= 0) return 0;
  std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Fields after the command name, which may hold blanks: utime is the 14th
  // field of the line, stime the 15th.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string f;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    if (i == 14) utime = std::stoull(f);
    if (i == 15) stime = std::stoull(f);
  }
  // The fields count clock ticks: 250 ticks at 100 per second give 2.5 s.
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::filesystem::path OwnFolder() {
  std::error_code ec;
  // When the link cannot be read, ec is set and the empty path yields an empty folder.
  return std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
}

}  // namespace ostrel::bench
