/*
 * Replaces a file by filling a temporary file beside it and renaming that over the target only
 * after every byte is written, synced and closed. Any failing step throws through Fail before the
 * rename, and TempFile's destructor then closes and removes the temporary file.
 */
#include "manager/export/export_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace ostrel::manager {
namespace {

[[noreturn]] void Fail(const char* what, const std::string& path, int error) {
  throw std::runtime_error(std::string(what) + " \"" + path + "\". " + std::strerror(error));
}

// The temporary file: closed and, unless kept, removed when it goes.
class TempFile {
 public:
  // mkstemp writes the unique name into name_ in place; starting from the target's path keeps the
  // file in the same folder, so the rename stays on one file system.
  explicit TempFile(const std::string& target) : name_(target + ".XXXXXX") {
    fd_ = ::mkstemp(name_.data());
    if (fd_ < 0) Fail("Cannot create file", target, errno);
  }
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!kept_) ::unlink(name_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  int fd() const { return fd_; }
  const std::string& name() const { return name_; }
  int Close() {
    const int r = ::close(fd_);
    fd_ = -1;
    return r;
  }
  void Keep() { kept_ = true; }

 private:
  std::string name_;
  int fd_ = -1;
  bool kept_ = false;
};

void WriteAll(int fd, const char* data, std::size_t size, const std::string& path) {
  while (size > 0) {
    // write may take fewer bytes than asked; the loop goes on from there and retries after EINTR.
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail("Cannot write file", path, errno);
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

}  // namespace

void WriteLinesReplacing(const std::string& path, const std::vector<std::string>& lines) {
  TempFile temp(path);
  // A replaced file keeps its rights; a new one gets the usual 0644 rather
  // than mkstemp's owner-only rights.
  struct stat former {};
  const mode_t mode = ::stat(path.c_str(), &former) == 0 ? (former.st_mode & 07777) : 0644;
  ::fchmod(temp.fd(), mode);
  std::string buffer;
  constexpr std::size_t kChunk = 1 << 20;
  buffer.reserve(kChunk + 4096);
  for (const std::string& line : lines) {
    buffer += line;
    buffer += "\r\n";
    if (buffer.size() >= kChunk) {
      WriteAll(temp.fd(), buffer.data(), buffer.size(), path);
      buffer.clear();
    }
  }
  WriteAll(temp.fd(), buffer.data(), buffer.size(), path);
  // Syncing before the rename keeps the name from pointing at contents not yet on disk; close is
  // checked too, as it can report a late write error.
  if (::fsync(temp.fd()) != 0) Fail("Cannot write file", path, errno);
  if (temp.Close() != 0) Fail("Cannot write file", path, errno);
  if (::rename(temp.name().c_str(), path.c_str()) != 0) Fail("Cannot create file", path, errno);
  temp.Keep();
}

}  // namespace ostrel::manager
