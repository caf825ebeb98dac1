#include "foundation/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace ostrel::foundation {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Opening and closing per line cost most of the intake's time; the open
// file is kept, within these bounds. One more descriptor (on /dev/null) is
// held from the first opening on, and given up when an opening finds the
// process out of descriptors, so a log line is not lost for want of one.
constexpr std::size_t kMaxOpenFiles = 4;
constexpr auto kPathRecheck = std::chrono::seconds(1);
constexpr auto kIdleClose = std::chrono::seconds(5);
constexpr mode_t kLogFileMode = 0640;
// How many times a growing last line is looked at again before it counts as torn.
constexpr int kTornLooks = 5;

// Closed when the last writer using it lets go, so a line being written
// outside the lock never loses its descriptor.
struct Descriptor {
  explicit Descriptor(int f) : fd(f) {}
  ~Descriptor() { ::close(fd); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  const int fd;
};

using FileId = std::pair<dev_t, ino_t>;

struct OpenFile {
  std::string path;
  std::shared_ptr<Descriptor> file;
  dev_t dev = 0;
  ino_t ino = 0;
  SteadyClock::time_point checked;  // last stat of the path
  SteadyClock::time_point used;
};

class OpenFiles {
 public:
  // Only finding the descriptor is done under the lock; the write is not,
  // so threads writing their batches do not queue behind each other here.
  void Append(const std::string& path, std::string_view line) {
    std::shared_ptr<Descriptor> file;
    FileId id;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const SteadyClock::time_point now = SteadyClock::now();
      CloseIdle(now, path);
      OpenFile& open = Get(path, now);
      open.used = now;
      file = open.file;
      id = {open.dev, open.ino};
      ++writing_[id];
    }
    // Counted until the write is over, also when it fails.
    struct Done {
      OpenFiles& files;
      FileId id;
      ~Done() {
        std::lock_guard<std::mutex> lock(files.mutex_);
        if (--files.writing_[id] == 0) files.writing_.erase(id);
      }
    } counted{*this, id};
    std::size_t done = 0;
    while (done < line.size()) {
      const ssize_t n = ::write(file->fd, line.data() + done, line.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        const int err = errno;
        std::lock_guard<std::mutex> lock(mutex_);
        Close(path, file.get());
        if (done > 0) {
          MarkTornByUs(path);
          // One opened meanwhile left the end to this write: opened again,
          // it ends the torn line.
          std::erase_if(files_, [&](const OpenFile& f) { return f.path == path; });
        }
        throw LogWriteError(err, "Cannot write file \"" + path + "\"", done);
      }
      done += static_cast<std::size_t>(n);
    }
  }

  void CloseAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    files_.clear();
  }

  int Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(files_.size());
  }

 private:
  // The open file for `path`, (re)opened when it is missing or stale.
  OpenFile& Get(const std::string& path, SteadyClock::time_point now) {
    for (OpenFile& f : files_) {
      if (f.path != path) continue;
      if (StillAtPath(f, now)) return f;
      Close(path, f.file.get());
      break;
    }
    // Received messages and the service's own lines are nobody else's
    // business: owner and group read, the world nothing.
    // Read access only to look at the last byte; a file we may only write
    // to is still written.
    int fd = OpenForAppend(path);
    if (fd < 0 && (errno == EMFILE || errno == ENFILE) && spare_ >= 0) {
      // Out of descriptors: the one kept for this gives way to the file.
      ::close(spare_);
      spare_ = -1;
      fd = OpenForAppend(path);
    }
    if (spare_ < 0) TakeSpare();
    if (fd < 0) throw LogWriteError(errno, "Cannot open file \"" + path + "\"", 0);
    auto file = std::make_shared<Descriptor>(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw LogWriteError(errno, "Cannot open file \"" + path + "\"", 0);
    const auto ours = std::find(torn_by_us_.begin(), torn_by_us_.end(), path);
    // A write of ours still going on (through a descriptor closed meanwhile,
    // by a SIGHUP) owns the end of the file: it always ends its own line.
    const bool ours_in_flight = writing_.count({st.st_dev, st.st_ino}) != 0;
    const int err = ours != torn_by_us_.end() || !ours_in_flight
                        ? EndTornLine(fd, st.st_size, ours != torn_by_us_.end())
                        : 0;
    if (err != 0) {
      MarkTornByUs(path);
      throw LogWriteError(err, "Cannot write file \"" + path + "\"", 0);
    }
    if (ours != torn_by_us_.end()) torn_by_us_.erase(ours);
    if (files_.size() >= kMaxOpenFiles) CloseLeastRecent();
    files_.push_back(OpenFile{path, std::move(file), st.st_dev, st.st_ino, now, now});
    return files_.back();
  }

  static int OpenForAppend(const std::string& path) {
    const int saved = errno;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, kLogFileMode);
    if (fd < 0 && errno == EACCES) {
      fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, kLogFileMode);
    }
    if (fd >= 0) errno = saved;
    return fd;
  }

  // Keeps one descriptor in reserve for opening a log file when the process
  // has none left; errno is kept.
  void TakeSpare() {
    const int saved = errno;
    spare_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    errno = saved;
  }

  // Ends a last line cut short, so what is appended starts a line of its
  // own. 0, or the error of the write that failed (the file then stays
  // torn and is looked at again at its next opening).
  // `ours`: our own write was cut there, so the tear needs no second look
  // (a full disk would otherwise cost a pause at every line).
  static int EndTornLine(int fd, off_t size, bool ours) {
    char last = 0;
    // Another writer's line in flight can show half-copied for a moment
    // (the size grows page by page): only a last byte that stays put is a
    // torn line; one still growing is someone else's write, never ended here.
    for (int look = 0;; ++look) {
      if (size <= 0) return 0;
      if (::pread(fd, &last, 1, size - 1) != 1 || last == '\n') return 0;  // unreadable: as it is
      if (ours) break;
      if (look == kTornLooks) return 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      struct stat st {};
      if (::fstat(fd, &st) != 0) return 0;
      if (st.st_size == size) break;
      size = st.st_size;
    }
    const std::string_view end = last == '\r' ? "\n" : "\r\n";
    for (;;) {
      // A CR alone (part of the end) gets its LF at the next opening.
      const ssize_t n = ::write(fd, end.data(), end.size());
      if (n == static_cast<ssize_t>(end.size())) return 0;
      if (n < 0 && errno == EINTR) continue;
      return n < 0 ? errno : ENOSPC;
    }
  }

  // Deletion shows at once in the link count; a rename or replacement
  // only by looking the path up, which is done at most once a second.
  static bool StillAtPath(OpenFile& f, SteadyClock::time_point now) {
    struct stat st {};
    if (::fstat(f.file->fd, &st) != 0 || st.st_nlink == 0) return false;
    if (now - f.checked < kPathRecheck) return true;
    if (::stat(f.path.c_str(), &st) != 0 || st.st_dev != f.dev || st.st_ino != f.ino) return false;
    f.checked = now;
    return true;
  }

  // Yesterday's files are not kept open for days (a deleted file would
  // hold its disk space).
  void CloseIdle(SteadyClock::time_point now, const std::string& keep) {
    for (std::size_t i = 0; i < files_.size();) {
      if (files_[i].path != keep && now - files_[i].used >= kIdleClose) {
        files_.erase(files_.begin() + static_cast<std::ptrdiff_t>(i));
      } else {
        ++i;
      }
    }
  }

  void CloseLeastRecent() {
    std::size_t oldest = 0;
    for (std::size_t i = 1; i < files_.size(); ++i)
      if (files_[i].used < files_[oldest].used) oldest = i;
    files_.erase(files_.begin() + static_cast<std::ptrdiff_t>(oldest));
  }

  // Drops the entry of `path` when it still holds `file`.
  void Close(const std::string& path, const Descriptor* file) {
    for (std::size_t i = 0; i < files_.size(); ++i) {
      if (files_[i].path != path || files_[i].file.get() != file) continue;
      files_.erase(files_.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
  }

  void MarkTornByUs(const std::string& path) {
    if (std::find(torn_by_us_.begin(), torn_by_us_.end(), path) == torn_by_us_.end())
      torn_by_us_.push_back(path);
  }

  std::mutex mutex_;
  std::vector<OpenFile> files_;
  std::map<FileId, int> writing_;        // writes going on outside the lock, by file
  std::vector<std::string> torn_by_us_;  // paths our own failed write left mid-line
  int spare_ = -1;                       // the reserve, -1 while given away
};

// Never destroyed: a thread may still log while the program exits; the
// system closes the files then.
OpenFiles& Files() {
  static OpenFiles* files = new OpenFiles;
  return *files;
}

}  // namespace

void AppendLine(const std::string& path, std::string_view line) { Files().Append(path, line); }

void CloseLogFiles() { Files().CloseAll(); }

int OpenLogFileCount() { return Files().Count(); }

std::string OneLine(std::string_view text) {
  std::string out;
  AppendOneLine(out, text);
  return out;
}

void AppendOneLine(std::string& out, std::string_view text) {
  const std::size_t start = out.size();
  out.append(text);
  // Eight bytes at a time: a word without CR, LF or NUL (the usual case) is
  // left as it is.
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHighs = 0x8080808080808080ULL;
  auto has_byte = [](std::uint64_t w, std::uint64_t pattern) {
    const std::uint64_t x = w ^ pattern;
    return ((x - kOnes) & ~x & kHighs) != 0;
  };
  char* p = out.data() + start;
  char* const end = p + text.size();
  for (; end - p >= 8; p += 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    if (!has_byte(w, 0) && !has_byte(w, 0x0D * kOnes) && !has_byte(w, 0x0A * kOnes)) continue;
    for (int i = 0; i < 8; ++i)
      if (p[i] == '\r' || p[i] == '\n' || p[i] == '\0') p[i] = ' ';
  }
  for (; p < end; ++p)
    if (*p == '\r' || *p == '\n' || *p == '\0') *p = ' ';
}

}  // namespace ostrel::foundation
