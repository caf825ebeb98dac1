// Running helper programs without a shell.
//
// RunProgram starts argv[0] (looked up in PATH when it holds no '/') with
// stdin, stdout and stderr on /dev/null, and waits at most timeout_ms for
// it; a program still running then is killed. Returns its exit status, or
// -1 when it could not start, was killed or ended by a signal.
//
// SpawnDetached starts program with argv = {program} only, in a new session
// with the program's own folder as its working folder (so an installation
// found relative to it, "..", is its own), /dev/null as stdin and the file
// `output` (made afresh, mode 0600; /dev/null when empty or it cannot be
// made) as stdout and stderr, as a grandchild so the caller never has to
// reap it. keep_fd (when >= 0) stays open in it; extra_env entries
// ("NAME=value") are added to the caller's environment. Returns the new
// process id, or -1 when it could not be started (the program is missing
// or not executable).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace ostrel::platform {

int RunProgram(const std::vector<std::string>& argv, int timeout_ms);

pid_t SpawnDetached(const std::string& program, int keep_fd,
                    const std::vector<std::string>& extra_env, const std::string& output = {});

// The start time of a process in clock ticks since boot (field 22 of
// /proc/<pid>/stat), or 0 when there is no such process. With the pid it
// names one process for good, even when pids are reused.
unsigned long long ProcessStartTime(pid_t pid);

}  // namespace ostrel::platform
