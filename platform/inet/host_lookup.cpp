#include "platform/inet/host_lookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/inet/inet_errors.h"
#include "platform/net/socket_errors.h"

namespace ostrel::platform {
namespace {

// What the lookup thread and the waiting thread share; the last of the two
// to let go frees it, and `hold` with it.
struct Shared {
  std::mutex mu;
  int waiting = -1;  // the waiting socket, while its thread still waits on it
  bool done = false;
  int eai = 0;
  int err = 0;
  char address[INET_ADDRSTRLEN] = {};
  std::shared_ptr<void> hold;
};

void LookUp(Shared& s, const std::string& host) noexcept {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  errno = 0;
  int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  const int err = errno;
  if (rc == 0 && found == nullptr) rc = EAI_NONAME;
  std::lock_guard lock(s.mu);
  if (rc == 0) {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr, s.address,
                sizeof s.address);
  }
  if (found != nullptr) ::freeaddrinfo(found);
  s.eai = rc;
  s.err = err;
  s.done = true;
  // Wakes the waiter; the socket is still its own, as it leaves only under the lock.
  if (s.waiting >= 0) ::shutdown(s.waiting, SHUT_RD);
}

// The waiting socket: registered with the cancel signal while it is open,
// and given up under the shared lock before it is closed, so the lookup
// thread never shuts down a number reused since.
class WaitingSocket {
 public:
  explicit WaitingSocket(const CancelSignalPtr& cancel) : cancel_(cancel) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw EIdSocketError(WinsockErrorFromErrno(errno));
    if (cancel_ && !cancel_->Register(fd_)) {
      ::close(fd_);
      throw EIdSocketError(kWsaEintr);
    }
  }
  ~WaitingSocket() {
    if (shared_ != nullptr) {
      std::lock_guard lock(shared_->mu);
      shared_->waiting = -1;
    }
    if (cancel_) cancel_->Unregister(fd_);
    ::close(fd_);
  }
  WaitingSocket(const WaitingSocket&) = delete;
  WaitingSocket& operator=(const WaitingSocket&) = delete;

  void Share(Shared& shared) {
    shared_ = &shared;
    shared.waiting = fd_;
  }
  int fd() const { return fd_; }

 private:
  const CancelSignalPtr& cancel_;
  int fd_ = -1;
  Shared* shared_ = nullptr;
};

}  // namespace

HostLookup::Result HostLookup::Find(const std::string& host, const CancelSignalPtr& cancel,
                                    ExchangeClock::time_point until,
                                    const std::function<bool()>* ask, std::shared_ptr<void> hold) {
  Result result;
  in_addr numeric{};
  if (::inet_pton(AF_INET, host.c_str(), &numeric) == 1) {
    result.address = host;
    return result;
  }
  if (cancel && cancel->Canceled()) throw EIdSocketError(kWsaEintr);
  auto shared = std::make_shared<Shared>();
  shared->hold = std::move(hold);
  // Declared after `shared`, so it leaves before the wait's reference goes.
  WaitingSocket waiting(cancel);
  waiting.Share(*shared);
  try {
    std::thread([shared, host] { LookUp(*shared, host); }).detach();
  } catch (const std::system_error& e) {
    throw EIdSocketError(WinsockErrorFromErrno(e.code().value()));
  }
  const bool asking = ask != nullptr && *ask;
  for (;;) {
    {
      std::lock_guard lock(shared->mu);
      if (shared->done) break;
    }
    if (cancel && cancel->Canceled()) throw EIdSocketError(kWsaEintr);
    if (asking && (*ask)()) {
      result.outcome = Outcome::kAsked;
      return result;
    }
    const int left = MsUntil(until);
    if (left <= 0) {
      result.outcome = Outcome::kTimedOut;
      return result;
    }
    pollfd p{waiting.fd(), POLLIN, 0};
    if (::poll(&p, 1, asking ? std::min(left, 1000) : left) < 0 && errno != EINTR) {
      if (cancel && cancel->Canceled()) throw EIdSocketError(kWsaEintr);
      result.outcome = Outcome::kWaitFailed;
      return result;
    }
  }
  int eai = 0;
  int err = 0;
  {
    std::lock_guard lock(shared->mu);
    eai = shared->eai;
    err = shared->err;
    result.address = shared->address;
  }
  if (eai != 0) {
    // A resolver that found no descriptor says so in errno, whatever its code.
    if (err == EMFILE || err == ENFILE) throw EIdSocketError(kWsaEmfile);
    throw EIdSocketError(WinsockErrorFromResolver(eai, err));
  }
  return result;
}

}  // namespace ostrel::platform
