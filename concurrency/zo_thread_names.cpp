/*
 * Keeps one process-wide list of the threads that entered themselves, each entry holding the
 * kernel id, pthread handle, name cut to 255 characters, owning object and top of stack. Add and
 * RemoveCurrent act only for the calling thread; Snapshot copies the list under its lock. The list
 * is built on first use, which also enters the main thread under the program's short name, and the
 * namespace-scope initialiser below forces that during start-up.
 */
#include "concurrency/zo_thread_names.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <list>
#include <mutex>

namespace ostrel::concurrency::thread_names {
namespace {

struct NameList {
  std::mutex lock;
  std::list<ThreadNameEntry> entries;  // newest first
};

const void* StackBase() {
  pthread_attr_t attr;
  void* low = nullptr;
  std::size_t size = 0;
  // When the attributes cannot be read, the entry gets a null stack base.
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return nullptr;
  pthread_attr_getstack(&attr, &low, &size);
  pthread_attr_destroy(&attr);
  // The lowest address plus the size is the highest address of the stack.
  return static_cast<const char*>(low) + size;  // the stack grows down from here
}

ThreadNameEntry MakeEntry(const std::string& name, TNamedThread* thread) {
  ThreadNameEntry entry;
  entry.thread_id = static_cast<std::uint32_t>(::gettid());
  entry.thread_handle = static_cast<std::uint64_t>(pthread_self());
  entry.name = ShortName(name);
  entry.thread = thread;
  entry.stack_base = StackBase();
  return entry;
}

NameList& List() {
  // Never destroyed; the main thread's entry is made on first use.
  static NameList* list = [] {
    static NameList storage;
    storage.entries.push_front(MakeEntry(program_invocation_short_name, nullptr));
    return &storage;
  }();
  return *list;
}

// The main thread enters itself when the program starts.
const bool g_main_entered = (List(), true);

}  // namespace

std::string ShortName(const std::string& name) { return name.substr(0, 255); }

void Add(const std::string& name, TNamedThread* thread) {
  ThreadNameEntry entry = MakeEntry(name, thread);
  NameList& list = List();
  std::lock_guard guard(list.lock);
  list.entries.push_front(std::move(entry));
}

void RemoveCurrent() {
  const auto id = static_cast<std::uint32_t>(::gettid());
  NameList& list = List();
  std::lock_guard guard(list.lock);
  // The list is newest first, so only the latest entry with this id is erased; nothing happens
  // when none matches.
  for (auto it = list.entries.begin(); it != list.entries.end(); ++it) {
    if (it->thread_id == id) {
      list.entries.erase(it);
      return;
    }
  }
}

std::vector<ThreadNameEntry> Snapshot() {
  NameList& list = List();
  std::lock_guard guard(list.lock);
  // Copied under the lock so that callers can read the entries without holding it.
  return {list.entries.begin(), list.entries.end()};
}

}  // namespace ostrel::concurrency::thread_names
