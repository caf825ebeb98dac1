/*
 * Turns SIGTERM, SIGINT and SIGHUP into calls on the Qt event loop through a pipe. The signal
 * handler writes the signal's number as one byte to the write end, and a socket notifier on the
 * read end passes each byte to the callback. The destructor puts the previous handlers back, or
 * ignores the ending signals once one has arrived, and then closes the pipe.
 */
#include "manager/app/signal_watcher.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <atomic>
#include <stdexcept>

namespace ostrel::manager {
namespace {

std::atomic<int> g_write_fd{-1};
std::atomic<bool> g_end_asked{false};
struct sigaction g_old_term, g_old_int, g_old_hup;

// Only an atomic store and a write happen here. If the non-blocking pipe is full, the write fails
// and that signal is lost.
void OnSignal(int sig) {
  if (sig == SIGTERM || sig == SIGINT) g_end_asked.store(true);
  const int fd = g_write_fd.load();
  if (fd >= 0) {
    const unsigned char b = static_cast<unsigned char>(sig);
    [[maybe_unused]] ssize_t n = ::write(fd, &b, 1);
  }
}

}  // namespace

SignalWatcher::SignalWatcher(std::function<void(int)> on_signal)
    : on_signal_(std::move(on_signal)) {
  // Non-blocking ends: the handler never blocks, and the read loop below stops once the pipe is
  // empty.
  if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::runtime_error("SignalWatcher: cannot make its pipe");
  }
  g_write_fd.store(fds_[1]);
  g_end_asked.store(false);
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  // System calls interrupted by these signals are restarted rather than failing with EINTR.
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &sa, &g_old_term);
  ::sigaction(SIGINT, &sa, &g_old_int);
  ::sigaction(SIGHUP, &sa, &g_old_hup);
  notifier_ = std::make_unique<QSocketNotifier>(fds_[0], QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
    unsigned char b = 0;
    // Each activation drains every pending byte, so several signals that arrive together each
    // reach the callback.
    while (::read(fds_[0], &b, 1) == 1) {
      if (on_signal_) on_signal_(b);
    }
  });
}

SignalWatcher::~SignalWatcher() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  // Once SIGTERM or SIGINT has arrived, both stay ignored after the watcher ends, so a repeated
  // signal during shutdown does not kill the process. SIGHUP always gets its old handler back.
  const bool ending = g_end_asked.load();
  ::sigaction(SIGTERM, ending ? &ignore : &g_old_term, nullptr);
  ::sigaction(SIGINT, ending ? &ignore : &g_old_int, nullptr);
  ::sigaction(SIGHUP, &g_old_hup, nullptr);
  // The fd is cleared before the pipe is closed, so a late signal never writes to a closed or
  // reused descriptor.
  g_write_fd.store(-1);
  notifier_.reset();
  ::close(fds_[0]);
  ::close(fds_[1]);
}

}  // namespace ostrel::manager
