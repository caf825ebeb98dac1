/*
 * Reads a whole file into a string and replaces a file through a temporary sibling that is flushed
 * and then renamed. Both report failures through Fail as std::system_error carrying errno and the
 * path. The Fd guard closes descriptors on every exit, and release hands one over for a close
 * whose result is checked.
 */
#include "platform/fs/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

namespace ostrel::platform {
namespace {

// Closes a descriptor on every path out.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // After this call the guard no longer owns the descriptor, so the caller's close is the only
  // one.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// For example, open failing with EACCES on "/a/b" throws with the text "Cannot open file
// \"/a/b\"".
[[noreturn]] void Fail(int err, const std::string& what, const std::string& path) {
  throw std::system_error(err, std::generic_category(), what + " \"" + path + "\"");
}

}  // namespace

std::optional<std::string> ReadWholeFile(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    // A missing file, or a path part that is not a folder, counts as absent; every other open
    // error throws.
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    Fail(errno, "Cannot open file", path);
  }
  std::string data;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail(errno, "Cannot read file", path);
    }
    // A read of zero bytes is the end of the file.
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  return data;
}

void ReplaceFileAtomically(const std::string& path, const std::string& data, mode_t mode) {
  std::string dir = ".";
  std::string base = path;
  // For example, "/a/b.txt" gives dir "/a" and base "b.txt", "/b.txt" gives "/" and "b.txt", and
  // "b.txt" keeps ".".
  if (size_t slash = path.rfind('/'); slash != std::string::npos) {
    dir = slash == 0 ? "/" : path.substr(0, slash);
    base = path.substr(slash + 1);
  }
  // The prefix is dropped for the root, so "/b.txt" gives "/.b.txt.XXXXXX" and not a double slash;
  // the same folder keeps the rename within one file system.
  std::string tmpl = (dir == "/" ? "" : dir) + "/." + base + ".XXXXXX";
  // mkostemp rewrites the XXXXXX in place, so it needs a writable buffer.
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  Fd fd(::mkostemp(name.data(), O_CLOEXEC));
  if (fd.get() < 0) Fail(errno, "Cannot create a temporary file for", path);
  const std::string tmp(name.data());
  // errno is saved first because unlink may overwrite it.
  auto fail = [&](const char* what) {
    int err = errno;
    ::unlink(tmp.c_str());
    Fail(err, what, path);
  };
  // mkostemp creates the file with mode 0600, so the wanted mode is set before any data goes in.
  if (::fchmod(fd.get(), mode) != 0) fail("Cannot set the mode of");
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd.get(), data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("Cannot write file");
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd.get()) != 0) fail("Cannot flush file");
  // The close is checked before the rename, so a write error reported at close stops the
  // replacement.
  if (::close(fd.release()) != 0) fail("Cannot close file");
  if (::rename(tmp.c_str(), path.c_str()) != 0) fail("Cannot replace file");
  // Make the rename itself durable; a failure here loses nothing already written.
  Fd dirfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirfd.get() >= 0) ::fsync(dirfd.get());
}

}  // namespace ostrel::platform
