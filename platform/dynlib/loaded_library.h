// Shared libraries loaded at run time, from memory or from an absolute path.
//
// MapLibraryFromMemory() checks that the block is an ELF shared object for
// this machine before touching anything; then it copies the block into an
// anonymous sealed memory file (close-on-exec) and lets the dynamic loader
// map it, so no page is ever writable and executable at once and nothing is
// written to disk. The memory file is closed again before it returns.
// LoadLibraryFile() loads by absolute path only, never through a search path.
// A LoadedLibrary unloads its library when it is destroyed or Unload()ed.
#pragma once

#include <span>
#include <string>

namespace ostrel::platform {

class LoadedLibrary {
 public:
  LoadedLibrary() = default;
  explicit LoadedLibrary(void* handle) : handle_(handle) {}
  LoadedLibrary(LoadedLibrary&& other) noexcept : handle_(other.handle_) {
    other.handle_ = nullptr;
  }
  LoadedLibrary& operator=(LoadedLibrary&& other) noexcept;
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;
  ~LoadedLibrary() { Unload(); }

  bool loaded() const { return handle_ != nullptr; }
  // The address of a symbol the library itself defines, by exact
  // (case-sensitive) name; nullptr when it has none (symbols of the libraries
  // it depends on are not found through it).
  void* FindExport(const char* name) const;
  // True when the library was loaded and is released now.
  bool Unload();

 private:
  void* handle_ = nullptr;
};

// True when `bytes` hold an ELF shared object for this machine (class, byte
// order, architecture) whose program headers and segments all lie inside it.
bool LooksLikeSharedLibrary(std::span<const unsigned char> bytes);

// On failure the result is not loaded and `error` (when given) says why.
LoadedLibrary MapLibraryFromMemory(std::span<const unsigned char> bytes, const std::string& name,
                                   std::string* error = nullptr);
LoadedLibrary LoadLibraryFile(const std::string& absolute_path, std::string* error = nullptr);

}  // namespace ostrel::platform
