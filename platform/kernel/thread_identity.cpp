/*
 * Gives each thread a lazily made record with a token from a process-wide counter. When a thread
 * marked as a possible mutex owner ends, the record's destructor asks the local table, and the
 * shared table if attached, to abandon that token's mutexes.
 */
#include "platform/kernel/thread_identity.h"

#include <atomic>

#include "platform/kernel/object_table.h"
#include "platform/kernel/shared_table.h"

namespace ostrel::platform::kernel_detail {
namespace {

std::atomic<std::uint64_t> g_next_token{1};

struct ThreadRecord {
  std::uint64_t token = g_next_token.fetch_add(1, std::memory_order_relaxed);
  bool may_own_mutex = false;
  ~ThreadRecord() {
    if (!may_own_mutex) return;
    ObjectTable::Instance().AbandonThread(token);
    // IfAttached rather than Instance, so a thread's end never attaches the shared table just to
    // abandon mutexes.
    if (SharedTable* shared = SharedTable::IfAttached()) shared->AbandonThread(token);
  }
};

ThreadRecord& ThisThread() noexcept {
  thread_local ThreadRecord record;
  return record;
}

}  // namespace

std::uint64_t CurrentThreadToken() noexcept { return ThisThread().token; }

void NoteMayOwnMutex() noexcept { ThisThread().may_own_mutex = true; }

}  // namespace ostrel::platform::kernel_detail
