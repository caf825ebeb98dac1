/*
 * Loads shared libraries at run time, either from a byte block or from an absolute path, and wraps
 * each loader handle in a move-only LoadedLibrary. The memory path first checks the ELF header and
 * program headers, then copies the bytes into a sealed memory file. It hands dlopen the
 * /proc/self/fd path of that descriptor, and the Fd guard closes the descriptor once dlopen has
 * returned. Failures return an unloaded result and put their text in the optional error string.
 * FindExport keeps only symbols whose defining object is the library itself.
 */
#include "platform/dynlib/loaded_library.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#ifndef MFD_EXEC
// Headers that lack the flag get it defined here so the call compiles; whether the running kernel
// accepts it is settled by the EINVAL retry below.
#define MFD_EXEC 0x0010U
#endif

namespace ostrel::platform {

namespace {

// A null pointer means the caller does not want the text, so nothing is written.
void SetError(std::string* error, const std::string& text) {
  if (error != nullptr) *error = text;
}

// dlerror returns the loader's last error text, or null when none was recorded, in which case the
// fixed text is used.
std::string DlError() {
  const char* text = dlerror();
  return text != nullptr ? text : "unknown loader error";
}

// Owns one descriptor and closes it on every way out of the scope; copying is deleted so no
// descriptor is closed twice, and a negative value means there is nothing to close.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

int CreateMemoryFile(const std::string& name) {
  // Kernels that make memory files non-executable by default need MFD_EXEC;
  // older ones do not know the flag and refuse it with EINVAL.
  int fd = memfd_create(name.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING | MFD_EXEC);
  // The retry happens only on EINVAL; any other failure keeps -1 and errno, which the caller
  // passes to strerror.
  if (fd < 0 && errno == EINVAL) fd = memfd_create(name.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING);
  return fd;
}

}  // namespace

// The current library is unloaded before taking the other's handle, and the other is emptied so
// its destructor does not close the same handle.
LoadedLibrary& LoadedLibrary::operator=(LoadedLibrary&& other) noexcept {
  if (this != &other) {
    Unload();
    handle_ = other.handle_;
    other.handle_ = nullptr;
  }
  return *this;
}

void* LoadedLibrary::FindExport(const char* name) const {
  if (handle_ == nullptr || name == nullptr) return nullptr;
  void* symbol = dlsym(handle_, name);
  if (symbol == nullptr) return nullptr;
  // dlsym also searches the library's dependencies; keep only its own symbols.
  link_map* own = nullptr;
  // The library's own link map is compared by pointer with the link map of the object that holds
  // the symbol. For example, a name resolved from a dependency such as the C library has that
  // library's map, so the result is nullptr.
  if (dlinfo(handle_, RTLD_DI_LINKMAP, &own) != 0 || own == nullptr) return nullptr;
  Dl_info info{};
  link_map* owner = nullptr;
  if (dladdr1(symbol, &info, reinterpret_cast<void**>(&owner), RTLD_DL_LINKMAP) == 0)
    return nullptr;
  return owner == own ? symbol : nullptr;
}

// The handle is cleared even when dlclose fails, so the destructor never closes it a second time;
// false means nothing was loaded.
bool LoadedLibrary::Unload() {
  if (handle_ == nullptr) return false;
  const bool released = dlclose(handle_) == 0;
  handle_ = nullptr;
  return released;
}

bool LooksLikeSharedLibrary(std::span<const unsigned char> bytes) {
  if (bytes.size() < sizeof(ElfW(Ehdr))) return false;
  ElfW(Ehdr) header;
  // The header is copied out because the span's bytes need not be aligned for the header type.
  std::memcpy(&header, bytes.data(), sizeof header);
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) return false;
#if __SIZEOF_POINTER__ == 8
  const unsigned char elf_class = ELFCLASS64;
#else
  const unsigned char elf_class = ELFCLASS32;
#endif
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  const unsigned char byte_order = ELFDATA2LSB;
#else
  const unsigned char byte_order = ELFDATA2MSB;
#endif
#if defined(__x86_64__)
  const unsigned machine = EM_X86_64;
#elif defined(__aarch64__)
  const unsigned machine = EM_AARCH64;
#elif defined(__i386__)
  const unsigned machine = EM_386;
#else
  // On other architectures the header's own value is used, so the machine test always passes
  // there.
  const unsigned machine = header.e_machine;
#endif
  if (header.e_ident[EI_CLASS] != elf_class || header.e_ident[EI_DATA] != byte_order ||
      header.e_type != ET_DYN || header.e_machine != machine) {
    return false;
  }
  // Every segment must lie inside the block: the loader maps them from the
  // file, and touching a page past its end would kill the program (SIGBUS).
  if (header.e_phentsize != sizeof(ElfW(Phdr)) || header.e_phnum == 0 ||
      header.e_phoff > bytes.size() ||
      (bytes.size() - header.e_phoff) / sizeof(ElfW(Phdr)) < header.e_phnum) {
    return false;
  }
  // The check above divides rather than multiplying, which avoids overflow. For example, with 4096
  // bytes, e_phoff 64 and 56-byte headers, (4096 - 64) / 56 = 72, so at most 72 headers fit, and
  // every read in this loop is in bounds.
  for (std::size_t i = 0; i < header.e_phnum; ++i) {
    ElfW(Phdr) segment;
    std::memcpy(&segment, bytes.data() + header.e_phoff + i * sizeof segment, sizeof segment);
    // The segment size is compared with the bytes left after the offset rather than with offset +
    // size, so huge values cannot wrap around and pass.
    if (segment.p_offset > bytes.size() || segment.p_filesz > bytes.size() - segment.p_offset) {
      return false;
    }
  }
  return true;
}

LoadedLibrary MapLibraryFromMemory(std::span<const unsigned char> bytes, const std::string& name,
                                   std::string* error) {
  if (!LooksLikeSharedLibrary(bytes)) {
    SetError(error, "the block is not a shared library for this machine");
    return LoadedLibrary();
  }
  const Fd file(CreateMemoryFile(name));
  if (file.get() < 0) {
    SetError(error, std::string("memfd_create failed: ") + std::strerror(errno));
    return LoadedLibrary();
  }
  std::size_t written = 0;
  // Writes continue after partial writes and retry on EINTR; a write of 0 bytes counts as a
  // failure, so the loop cannot spin.
  while (written < bytes.size()) {
    const ssize_t n = write(file.get(), bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      SetError(error, std::string("writing the memory file failed: ") + std::strerror(errno));
      return LoadedLibrary();
    }
    written += static_cast<std::size_t>(n);
  }
  // Sealed, the mapped code can no longer be changed through the file.
  if (fcntl(file.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) !=
      0) {
    SetError(error, std::string("sealing the memory file failed: ") + std::strerror(errno));
    return LoadedLibrary();
  }
  // The path lets dlopen open the memory file by name. RTLD_NOW resolves every symbol here, so a
  // missing one fails this call rather than a later one, and RTLD_LOCAL keeps the library's
  // symbols out of the global scope.
  const std::string path = "/proc/self/fd/" + std::to_string(file.get());
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    SetError(error, DlError());
    return LoadedLibrary();
  }
  return LoadedLibrary(handle);
}

LoadedLibrary LoadLibraryFile(const std::string& absolute_path, std::string* error) {
  // Empty and relative names are refused; dlopen would search the library path for a name without
  // a slash.
  if (absolute_path.empty() || absolute_path.front() != '/') {
    SetError(error, "not an absolute path: \"" + absolute_path + "\"");
    return LoadedLibrary();
  }
  void* handle = dlopen(absolute_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    SetError(error, DlError());
    return LoadedLibrary();
  }
  return LoadedLibrary(handle);
}

}  // namespace ostrel::platform
