/*
 * Implements a block shared by name, made of a header followed by data. The constructor holds the
 * initialization mutex while it creates or opens the mapping, then maps it once to write or check
 * the header and unmaps again. AcquireMemory takes the optional SWMR lock and maps the block for
 * the outermost acquisition only. ReleaseMemory copies a writer's stream back, increments the
 * change counter, unmaps and unlocks. MapView is the one place header fields are written or
 * validated, and it keeps view_, data_ and size_ in step for the other methods.
 */
#include "concurrency/zo_shared_memory.h"

#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "concurrency/dsi_win32.h"
#include "concurrency/zo_format.h"
#include "concurrency/zo_security.h"
#include "concurrency/zo_shared_memory_error.h"
#include "concurrency/zo_shared_snapshot.h"
#include "concurrency/zo_shared_stream.h"

namespace ostrel::concurrency {
namespace {

// Byte offsets of the header fields; the u64 counter fills 24..31 and the signature repeats at 32
// and 36.
constexpr std::uint32_t kOffSignature1 = 0;
constexpr std::uint32_t kOffSignature2 = 4;
constexpr std::uint32_t kOffVersion = 8;
constexpr std::uint32_t kOffSize = 12;
constexpr std::uint32_t kOffMaxSize = 16;
constexpr std::uint32_t kOffCommitted = 20;
constexpr std::uint32_t kOffCounter = 24;
constexpr std::uint32_t kOffSignatureCopy1 = 32;
constexpr std::uint32_t kOffSignatureCopy2 = 36;

}  // namespace

std::uint32_t ZoPageSize() {
  // A function-local static, so sysconf runs once and the first call initializes it without a
  // race.
  static const std::uint32_t page = static_cast<std::uint32_t>(::sysconf(_SC_PAGESIZE));
  return page;
}

std::uint64_t ZoPageRound(std::uint64_t bytes) {
  if (bytes == 0) return 0;
  // Rounds up to whole pages; with 4096-byte pages, 1 becomes 4096, 4096 stays 4096 and 4097
  // becomes 8192.
  return ((bytes - 1) / ZoPageSize() + 1) * ZoPageSize();
}

TZoSharedMemory::TZoSharedMemory(const std::string& name, std::uint32_t size,
                                 std::uint32_t max_size, bool use_lock) {
  // An empty name throws EZoSharedMemory before any member or named object is set up.
  if (name.empty()) throw EZoSharedMemory("Shared memory object requires a name");
  name_ = name;
  size_ = size;
  // A fixed block (max_size 0) needs a nonzero size; a resizable one may start empty.
  if (size == 0 && max_size == 0) Fail(ZoFormat("Invalid shared memory size %d", {size}));
  max_size_ = max_size;
  // A size equal to max_size is accepted; only a larger one is rejected.
  if (max_size > 0 && size > max_size) {
    Fail(ZoFormat("Size (%d) must be smaller than MaxSize (%d)", {size, max_size}));
  }
  // A constructor that throws gets no destructor call, so Close releases whatever was opened here
  // before rethrowing.
  try {
    if (use_lock) lock_ = std::make_unique<TZoSWMR>(name + "$SWMR");
    init_mutex_ = ZoCreateMutex(false, name + "$MTX");
    if (!init_mutex_) platform::ThrowLastPlatformError();
    // True when this object created the mapping, false when it opened an existing one.
    was_created_ = OpenOrCreate();
  } catch (...) {
    Close();
    throw;
  }
}

TZoSharedMemory::~TZoSharedMemory() {
  // Each turn releases one nested acquisition until none remain.
  try {
    while (IsAcquired()) ReleaseMemory();
  } catch (...) {
    // Released as far as possible; the handles close below.
  }
  Close();
}

void TZoSharedMemory::Close() noexcept {
  // The view is unmapped before the mapping handle closes.
  if (view_) UnmapView(view_);
  CloseHandleAndZero(mapping_);
  CloseHandleAndZero(init_mutex_);
  lock_.reset();
}

std::uint32_t TZoSharedMemory::HeaderWord(std::uint32_t offset) const {
  std::uint32_t value;
  // memcpy reads the word in host byte order with no alignment or aliasing requirement on the
  // view.
  std::memcpy(&value, view_ + offset, 4);
  return value;
}

void TZoSharedMemory::SetHeaderWord(std::uint32_t offset, std::uint32_t value) {
  std::memcpy(view_ + offset, &value, 4);
}

std::uint64_t TZoSharedMemory::ChangeCounter() const {
  std::uint64_t value;
  std::memcpy(&value, view_ + kOffCounter, 8);
  return value;
}

bool TZoSharedMemory::OpenOrCreate() {
  // Waits up to kZoInitTimeoutMs (10 s), so header setup and checking never overlap between
  // openers.
  const std::uint32_t waited = platform::WaitForObject(init_mutex_, kZoInitTimeoutMs);
  if (waited == platform::kWaitTimeout) {
    Fail(ZoFormat("Timeout waiting on the initialization mutex. %s",
                  {platform::SystemErrorMessage(platform::kErrorWaitTimeout)}));
  }
  // Any result other than a grant or an abandoned mutex is a failed wait and raises the platform
  // error.
  if (waited != platform::kWaitObject0 && waited != platform::kWaitAbandoned0) {
    platform::ThrowLastPlatformError();
  }
  // Held (also when abandoned by a dead opener): released on every path.
  struct Release {
    platform::ObjectHandle mutex;
    ~Release() {
      // Keeps the thread's last error as it was, so releasing the mutex cannot overwrite a code
      // set earlier on this path.
      platform::LastErrorKeeper keep;
      platform::ReleaseMutexObject(mutex);
    }
  } release{init_mutex_};

  // ZoCreateFileMapping ignores protect, so this value changes nothing about the mapping.
  const std::uint32_t protect = kPageReadWrite | (IsResizable() ? kSecReserve : 0);
  // Sized for SizeLimit() data bytes plus the header, summed in 64 bits so the total cannot wrap.
  const std::uint64_t length = std::uint64_t{SizeLimit()} + kZoSharedHeaderSize;
  mapping_ =
      ZoCreateFileMapping(kInvalidHandleValue, protect, static_cast<std::uint32_t>(length >> 32),
                          static_cast<std::uint32_t>(length), name_);
  if (!mapping_) platform::ThrowLastPlatformError();
  // Read right after the creation call: success means a new mapping, kErrorAlreadyExists an opened
  // one.
  const std::uint32_t error = platform::GetLastErrorCode();
  if (error == platform::kErrorSuccess) {
    // A new block: maps size_ data bytes for writing and writes the header, then unmaps until
    // AcquireMemory.
    MapView(platform::kFileMapWrite, size_, false, true);
    UnmapView(view_);
    return true;
  }
  if (error == platform::kErrorAlreadyExists) {
    // An existing block: maps the header read-only, checks it against this object's sizes and
    // adopts its size.
    MapView(platform::kFileMapRead, 0, true, false);
    UnmapView(view_);
    return false;
  }
  // Any other last error is raised as a PlatformError.
  throw platform::PlatformError(error);
}

std::uint8_t* TZoSharedMemory::MapView(std::uint32_t access, std::uint32_t requested_size,
                                       bool get_from_header, bool initialize) {
  if (initialize && get_from_header) {
    throw std::runtime_error(
        "ZoSharedMemory: Internal error. Initialize and getFromHeader are both True in MapView.");
  }
  // The view always covers the header plus the requested data bytes.
  std::uint64_t mapped = std::uint64_t{requested_size} + kZoSharedHeaderSize;
  // Sets view_ and view_length_ together; a failed map raises the platform error and leaves both
  // unchanged.
  auto map = [&](std::uint64_t bytes) {
    void* view = platform::MapViewOfMapping(mapping_, access, 0, bytes);
    if (!view) platform::ThrowLastPlatformError();
    view_ = static_cast<std::uint8_t*>(view);
    view_length_ = bytes;
  };
  map(mapped);
  if (initialize) {
    // A fixed block records 0 committed bytes; a resizable one records its mapped length
    // page-rounded, e.g. 100 data bytes map 140, stored as 4096 with 4096-byte pages.
    const std::uint64_t committed = IsResizable() ? mapped : 0;
    SetHeaderWord(kOffSignature1, kZoSignature1);
    SetHeaderWord(kOffSignature2, kZoSignature2);
    SetHeaderWord(kOffVersion, 1);
    SetHeaderWord(kOffSize, requested_size);
    SetHeaderWord(kOffMaxSize, max_size_);
    SetHeaderWord(kOffCommitted, static_cast<std::uint32_t>(ZoPageRound(committed)));
    SetHeaderWord(kOffSignatureCopy1, kZoSignature1);
    SetHeaderWord(kOffSignatureCopy2, kZoSignature2);
  } else {
    // Both signature copies must match; a stray write over either one marks the block corrupted.
    if (HeaderWord(kOffSignature1) != kZoSignature1 ||
        HeaderWord(kOffSignature2) != kZoSignature2 ||
        HeaderWord(kOffSignatureCopy1) != kZoSignature1 ||
        HeaderWord(kOffSignatureCopy2) != kZoSignature2) {
      // Each failed check unmaps first, so Fail never leaves a view behind.
      UnmapView(view_);
      Fail("Shared memory block is corrupted");
    }
    if (const std::uint32_t version = HeaderWord(kOffVersion); version != 1) {
      UnmapView(view_);
      Fail(ZoFormat("Invalid version %d found in the shared memory header", {version}));
    }
    if (get_from_header) {
      const std::uint32_t header_size = HeaderWord(kOffSize);
      const std::uint32_t header_max = HeaderWord(kOffMaxSize);
      // The maximum size must match exactly, for fixed and resizable blocks alike.
      if (header_max != max_size_) {
        UnmapView(view_);
        Fail(ZoFormat(
            "Already exists with a different maximum size (%d; tried to open with maximum size "
            "%d)",
            {header_max, max_size_}));
      }
      // A fixed block must also match in size; a resizable one adopts whatever size the header
      // records.
      if (!IsResizable() && header_size != size_) {
        UnmapView(view_);
        Fail(ZoFormat("Already exists with a different size (%d; tried to open with size %d)",
                      {header_size, size_}));
      }
      // AcquireMemory asks a resizable block for 0 bytes, so this first maps only the header, then
      // maps again at the size it records.
      if (requested_size != header_size) {
        UnmapView(view_);
        mapped = std::uint64_t{header_size} + kZoSharedHeaderSize;
        map(mapped);  // a size past the mapping fails here instead of overreading
      }
      size_ = header_size;
      max_size_ = header_max;
    } else {
      // Neither initializing nor reading from the header is the Resize path: the header takes the
      // new size.
      SetHeaderWord(kOffSize, requested_size);
    }
  }
  // Only write views update it, and the committed figure only grows, page-rounded.
  if (IsResizable() && access == platform::kFileMapWrite && HeaderWord(kOffCommitted) < mapped) {
    SetHeaderWord(kOffCommitted, static_cast<std::uint32_t>(ZoPageRound(mapped)));
  }
  // The data area starts right after the header.
  data_ = view_ + kZoSharedHeaderSize;
  return view_;
}

// Takes the pointer by reference so the caller's copy is nulled; data_ and view_length_ reset with
// it.
void TZoSharedMemory::UnmapView(std::uint8_t*& view) {
  if (view == nullptr) return;
  platform::LastErrorKeeper keep;
  platform::UnmapViewOfMapping(view);
  view = nullptr;
  view_length_ = 0;
  data_ = nullptr;
}

std::uint8_t* TZoSharedMemory::AcquireMemory(bool for_writing, std::uint32_t timeout_ms) {
  // Without a mapping nothing can be mapped, so this fails before touching the lock.
  if (!mapping_) Fail("Trying to acquire non-initialized shared memory object");
  if (lock_) {
    // Refused before waiting, because a read lock held by this object would make the write wait
    // fail.
    if (for_writing && lock_->LockState() == TZoSWMR::kReading) {
      Fail("Cannot upgrade read access to write access");
    }
    const bool locked =
        for_writing ? lock_->WaitToWrite(timeout_ms) : lock_->WaitToRead(timeout_ms);
    // A lock time-out returns null and leaves acquire_count_ unchanged.
    if (!locked) return nullptr;
  }
  // Only the outermost acquisition maps; nested ones reuse the view and keep its access, even when
  // they ask for writing.
  if (acquire_count_ == 0) {
    try {
      is_writing_ = for_writing;
      // Remembered so Resize can map again with the same access.
      map_access_ = for_writing ? platform::kFileMapWrite : platform::kFileMapRead;
      // A fixed block cannot change size: map it whole at once instead of
      // mapping the header and then again at the size it records.
      MapView(map_access_, IsResizable() ? 0 : size_, true, false);
    } catch (...) {
      // Leave the lock just taken: the object is not acquired.
      if (lock_) lock_->Done();
      // Undoes the state set above, so a failed map leaves the object not acquired.
      is_writing_ = false;
      throw;
    }
  }
  ++acquire_count_;
  return data_;
}

void TZoSharedMemory::ReleaseMemory() {
  RequireAcquired();
  std::exception_ptr failure;
  // Only the outermost release writes back, counts and unmaps; nested ones just decrement and
  // unlock.
  if (acquire_count_ == 1) {
    try {
      // A writer's stream content becomes the block: it is resized to the stream's size first, so
      // the copy fits exactly.
      if (is_writing_ && stream_) {
        const auto stream_size = static_cast<std::uint32_t>(stream_->Size());
        Resize(stream_size);
        stream_->CopyInto(data_, size_);
        FreeStream();
      }
    } catch (...) {
      // Held until the end, so unmapping, the count and the unlock still happen before the error
      // surfaces.
      failure = std::current_exception();
    }
    if (view_) {  // a failed resize may have left nothing mapped
      if (is_writing_) {
        // Every outermost write release increments the counter, whether or not any byte changed.
        const std::uint64_t counter = ChangeCounter() + 1;
        std::memcpy(view_ + kOffCounter, &counter, 8);
      }
      // Recorded so Modified can later compare the shared counter against it.
      last_seen_counter_ = ChangeCounter();
      UnmapView(view_);
    }
    is_writing_ = false;
  }
  --acquire_count_;
  // One Done for each acquisition, matching the nested WaitToRead or WaitToWrite it took.
  if (lock_) lock_->Done();
  FreeStream();
  if (failure) std::rethrow_exception(failure);
}

bool TZoSharedMemory::Modified() {
  RequireAcquired();
  // Compares the counter now in the view with the one seen at this object's last release, which
  // starts at 0.
  return ChangeCounter() != last_seen_counter_;
}

void TZoSharedMemory::Resize(std::uint32_t new_size) {
  // An unchanged size is a no-op, even for a fixed block.
  if (new_size == size_) return;
  if (!IsResizable()) Fail("Not resizable");
  RequireWriting();
  if (new_size > SizeLimit()) {
    Fail(ZoFormat("Requested size %d is greater than maximum size %d", {new_size, SizeLimit()}));
  }
  // The view is rebuilt at the new size; if that mapping fails, nothing stays mapped.
  UnmapView(view_);
  MapView(map_access_, new_size, false, false);
  // size_ changes only after the new view exists.
  size_ = new_size;
}

void TZoSharedMemory::SetSize(std::uint32_t size) {
  RequireWriting();
  if (!IsResizable()) Fail("Not resizable");
  // With a stream open, the new size applies to the stream and reaches the block at the outermost
  // write release.
  if (stream_) {
    stream_->SetSize(size);
  } else {
    Resize(size);
  }
}

void TZoSharedMemory::ReadData(std::uint32_t offset, std::uint32_t count, void* buffer) {
  RequireAcquired();
  CheckIndex(offset, count);
  std::memcpy(buffer, data_ + offset, count);
}

void TZoSharedMemory::WriteData(std::uint32_t offset, std::uint32_t count, const void* buffer) {
  RequireAcquired();
  RequireWriting();
  CheckIndex(offset, count);
  std::memcpy(data_ + offset, buffer, count);
}

std::unique_ptr<TZoSharedSnapshot> TZoSharedMemory::Snapshot() {
  RequireAcquired();
  // The snapshot copies size_ bytes of the data as they are now.
  return std::make_unique<TZoSharedSnapshot>(name_, size_, data_);
}

}  // namespace ostrel::concurrency
