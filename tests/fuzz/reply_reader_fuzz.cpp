// Any bytes an SMTP or SNPP server may send: the reply reader returns
// numbered replies within its line and line-count bounds, or raises one of
// the client's own exceptions; it never reads past what came, never hangs.
// The server is a loopback socket of this process that sends the input and
// closes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/inet/inet_errors.h"
#include "platform/inet/tcp_line_client.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using namespace ostrel::platform;
using ostrel::fuzz::Check;

constexpr std::size_t kMaxLine = 64;
constexpr std::size_t kMaxLines = 8;

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The listening socket on 127.0.0.1, made once.
const Fd& Listener(int& port) {
  static Fd listener(::socket(AF_INET, SOCK_STREAM, 0));
  static int bound_port = [] {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Check(::bind(listener.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0, "bind");
    Check(::listen(listener.get(), 4) == 0, "listen");
    socklen_t len = sizeof a;
    ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&a), &len);
    return static_cast<int>(ntohs(a.sin_port));
  }();
  port = bound_port;
  return listener;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 64 * 1024) return 0;  // within the loopback socket's buffers
  int port = 0;
  const Fd& listener = Listener(port);
  TcpLineClient client;
  client.SetHost("127.0.0.1");
  client.SetPort(port);
  client.SetReadTimeout(5000);
  client.SetMaxLineLength(kMaxLine);
  client.SetMaxReplyLines(kMaxLines);
  client.Connect(5000);
  Fd server(::accept(listener.get(), nullptr, nullptr));
  Check(server.get() >= 0, "accept");
  std::size_t sent = 0;
  while (sent < size) {
    const ssize_t n = ::send(server.get(), data + sent, size - sent, MSG_NOSIGNAL);
    Check(n > 0, "send");
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(server.get(), SHUT_WR);

  std::size_t replies = 0;
  try {
    for (;;) {
      const TcpReply reply = client.GetReply();
      Check(++replies <= size, "more replies than bytes sent");
      Check(!reply.lines.empty() && reply.lines.size() <= kMaxLines, "reply line count");
      Check(reply.code >= 0 && reply.code <= 999, "reply code");
      for (const std::string& line : reply.lines) {
        Check(line.size() <= kMaxLine, "a line over the bound");
        Check(line.find('\n') == std::string::npos, "a line holds LF");
      }
      Check(reply.Text().find('\n') == std::string::npos, "a reply's text spans lines");
    }
  } catch (const EIdConnClosedGracefully&) {
  } catch (const EIdMaxLineLengthExceeded&) {
  } catch (const EIdTooManyReplyLines&) {
  } catch (const EIdReadTimeout&) {
    ostrel::fuzz::Broken("waited for bytes after the server had closed");
  }
  return 0;
}
