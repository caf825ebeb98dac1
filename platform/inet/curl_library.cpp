/*
 * Loads libcurl by name on first use, fills a CurlLibrary table with each function looked up by
 * symbol name, and runs the library's global initialisation. Curl() guards this with
 * double-checked locking: an atomic pointer read with acquire order, a mutex around the first
 * load, and a release store once the static table is filled. A load that throws leaves the pointer
 * null, so a later call tries again.
 */
#include "platform/inet/curl_library.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>
#include <string>

#include "platform/inet/inet_errors.h"

namespace ostrel::platform {
namespace {

constexpr const char* kLibrary = "libcurl.so.4";

template <typename F>
void Take(void* library, const char* name, F& function) {
  // Casts the symbol to the member's own function type; a missing symbol throws, so no caller ever
  // gets a partly filled table.
  function = reinterpret_cast<F>(::dlsym(library, name));
  if (function == nullptr) throw EIdException(std::string("libcurl lacks ") + name);
}

CurlLibrary Load() {
  // Never closed: handles made from it may live until the process ends.
  void* library = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* reason = ::dlerror();
    throw EIdException(std::string("HTTP client could not be created.") + " " +
                       (reason != nullptr ? reason : kLibrary));
  }
  CurlLibrary c{};
  Take(library, "curl_global_init", c.global_init);
  Take(library, "curl_easy_init", c.easy_init);
  Take(library, "curl_easy_cleanup", c.easy_cleanup);
  Take(library, "curl_easy_reset", c.easy_reset);
  Take(library, "curl_easy_setopt", c.easy_setopt);
  Take(library, "curl_easy_getinfo", c.easy_getinfo);
  Take(library, "curl_easy_strerror", c.easy_strerror);
  Take(library, "curl_multi_init", c.multi_init);
  Take(library, "curl_multi_cleanup", c.multi_cleanup);
  Take(library, "curl_multi_add_handle", c.multi_add_handle);
  Take(library, "curl_multi_remove_handle", c.multi_remove_handle);
  Take(library, "curl_multi_perform", c.multi_perform);
  Take(library, "curl_multi_poll", c.multi_poll);
  Take(library, "curl_multi_timeout", c.multi_timeout);
  Take(library, "curl_multi_info_read", c.multi_info_read);
  Take(library, "curl_multi_strerror", c.multi_strerror);
  Take(library, "curl_free", c.free);
  Take(library, "curl_url", c.url);
  Take(library, "curl_url_cleanup", c.url_cleanup);
  Take(library, "curl_url_get", c.url_get);
  Take(library, "curl_url_set", c.url_set);
  Take(library, "curl_slist_append", c.slist_append);
  Take(library, "curl_slist_free_all", c.slist_free_all);
  // Runs only after every symbol was found.
  c.global_init(CURL_GLOBAL_DEFAULT);
  return c;
}

}  // namespace

const CurlLibrary& Curl() {
  static std::atomic<const CurlLibrary*> ready{nullptr};
  // Fast path: once published, callers take no lock.
  if (const CurlLibrary* c = ready.load(std::memory_order_acquire)) return *c;
  static std::mutex lock;
  std::lock_guard guard(lock);
  // Checked again under the lock, as another thread may have finished loading while this one
  // waited.
  if (const CurlLibrary* c = ready.load(std::memory_order_acquire)) return *c;
  static CurlLibrary library;
  library = Load();
  // Published only after the table is fully assigned, so an acquire load never sees it half
  // filled.
  ready.store(&library, std::memory_order_release);
  return library;
}

}  // namespace ostrel::platform
