// The process-wide list of named threads (newest first), guarded by one
// lock. Entries are added when a named thread's body starts and removed when
// it ends; the main thread is entered at start-up under the program's name.
// Nothing looks names up for behaviour; Snapshot serves diagnostics and tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ostrel::concurrency {

class TNamedThread;

struct ThreadNameEntry {
  std::uint32_t thread_id = 0;      // kernel thread id
  std::uint64_t thread_handle = 0;  // pthread_t of the thread
  std::string name;                 // at most 255 characters
  TNamedThread* thread = nullptr;   // null for the main thread
  const void* stack_base = nullptr;
};

namespace thread_names {

// Enters the calling thread at the head of the list.
void Add(const std::string& name, TNamedThread* thread);
// Removes the first entry with the calling thread's id.
void RemoveCurrent();
std::vector<ThreadNameEntry> Snapshot();
// Cuts a name to the 255 characters of a short string.
std::string ShortName(const std::string& name);

}  // namespace thread_names
}  // namespace ostrel::concurrency
