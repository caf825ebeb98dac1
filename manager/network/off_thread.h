// RunOffMainThread: the network part of a test send on a thread of its own
// while the calling (main) thread waits in a local event loop that excludes
// user input.
//
// Meanwhile the windows still paint and timers, posted events and socket
// notifiers keep being served (the pool's reports, the intake's rows, the
// SMPP relay's window messages), but no click or key reaches a window before
// the work has ended: input stays in the window system's queue and is taken
// afterwards, in order. When the application quits during the wait, the wait
// goes on serving until the work ends. Whatever `work` raises is raised again
// here, after its thread has been joined; nothing escapes the thread.
//
// PostToWaitingThread, called by the work on its own thread, queues a call
// that the waiting thread runs during the wait, in order, before the wait
// ends. The hand-over is a mutex-guarded queue and an eventfd on a socket
// notifier, so it needs nothing from the work's thread but the call. Called
// anywhere else it raises std::logic_error.
#pragma once

#include <functional>

namespace ostrel::manager {

void RunOffMainThread(const std::function<void()>& work);

void PostToWaitingThread(std::function<void()> call);

}  // namespace ostrel::manager
