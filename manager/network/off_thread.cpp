/*
 * Runs work on a new thread while the caller serves a Qt event loop that takes no user input, and
 * lets the work post calls back to the caller. The worker stores the Handoff in a thread-local so
 * PostToWaitingThread can find it. Each Post queues a call under the mutex and bumps the eventfd,
 * whose socket notifier drains the queue on the waiting thread. The last post is made after the
 * work returns; it sets done, which ends the wait.
 */
#include "manager/network/off_thread.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace ostrel::manager {
namespace {

// What the work's thread hands the waiting thread.
struct Handoff {
  Handoff() : wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (wake < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
  }
  ~Handoff() { ::close(wake); }
  Handoff(const Handoff&) = delete;
  Handoff& operator=(const Handoff&) = delete;

  void Post(std::function<void()> call, bool last) {
    {
      std::lock_guard lock(mu);
      if (call) calls.push_back(std::move(call));
      done = done || last;
    }
    const std::uint64_t one = 1;
    // Only EINTR is retried; the reader ignores the counter's value, so any positive count wakes
    // it.
    while (::write(wake, &one, sizeof one) < 0 && errno == EINTR) {
    }
  }

  std::mutex mu;
  std::deque<std::function<void()>> calls;  // guarded by mu
  bool done = false;                        // guarded by mu
  const int wake;
};

thread_local Handoff* current_handoff = nullptr;

}  // namespace

void PostToWaitingThread(std::function<void()> call) {
  if (current_handoff == nullptr) throw std::logic_error("No thread waits for this one.");
  current_handoff->Post(std::move(call), false);
}

void RunOffMainThread(const std::function<void()>& work) {
  Handoff handoff;
  QEventLoop loop;
  QSocketNotifier notifier(handoff.wake, QSocketNotifier::Read);
  bool finished = false;  // waiting thread only
  std::exception_ptr call_failure;
  QObject::connect(&notifier, &QSocketNotifier::activated, &loop, [&] {
    std::uint64_t count = 0;
    while (::read(handoff.wake, &count, sizeof count) < 0 && errno == EINTR) {
    }
    std::deque<std::function<void()>> calls;
    bool done = false;
    {
      std::lock_guard lock(handoff.mu);
      // Swapping takes the whole queue at once, so the calls run outside the lock and never hold
      // up the worker's Post.
      calls.swap(handoff.calls);
      done = handoff.done;
    }
    for (auto& call : calls) {
      try {
        call();
      } catch (...) {
        // Only the first failing call is kept; the later calls still run.
        if (!call_failure) call_failure = std::current_exception();
      }
    }
    if (done) {
      finished = true;
      loop.quit();
    }
  });

  std::exception_ptr failure;
  std::thread worker([&] {
    current_handoff = &handoff;
    try {
      work();
    } catch (...) {
      failure = std::current_exception();
    }
    current_handoff = nullptr;
    handoff.Post({}, true);  // after every call the work posted
  });
  loop.exec(QEventLoop::ExcludeUserInputEvents);
  // The loop also ends when the application quits; keep serving until done.
  while (!finished) {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents |
                                    QEventLoop::WaitForMoreEvents);
  }
  worker.join();
  // The work's own failure takes precedence over a failure in a posted call; when both happen, the
  // call's failure is dropped.
  if (failure) std::rethrow_exception(failure);
  if (call_failure) std::rethrow_exception(call_failure);
}

}  // namespace ostrel::manager
