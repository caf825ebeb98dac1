// A blocking HTTP/1.1 client for plain http, on libcurl (loaded on first use).
//
// Only http is spoken: a URL without a scheme is taken as http, any other
// scheme raises EIdHTTPError before anything is sent. The request goes to the
// host and port named in the URL (80 when none), or to the proxy when one is
// set; proxies named by the environment are never used. Redirects are
// followed by this class up to RedirectMax; a final 3xx (the limit reached,
// no Location, or redirects off) returns normally with its code in
// ResponseCode(), and a final status outside 200 to 399 raises
// EIdHTTPProtocolException (code, status line); a reply without
// a status line leaves ResponseCode() -1 and raises EIdHTTPError. Connection
// failures raise EIdHostRequired, EIdSocketError, EIdConnectTimeout; no data
// within the read time-out raises EIdReadTimeout, and so does an exchange
// (redirects included) still running at its deadline, fixed when it starts
// (ExchangeBudget: the connect time-out plus two read time-outs), however the
// peer paces its bytes. Reply headers beyond kMaxHeaderBytes raise
// EIdHTTPError "Reply headers too large." (ResponseCode() -1); a body is kept up to a cap (see
// SetMaxReplyBytes) and nothing beyond it is read. Basic credentials go only
// to the host of the first request. One thread at a time. The libcurl handle
// is made by the first request (a client built and never used, as an alarm
// that was refused, costs none) and never touches the signal actions.
//
// The host the connection goes to (the proxy's, when one is set) is looked
// up by HostLookup (host_lookup.h) before the libcurl multi handle is made,
// never by libcurl: while a name is looked up the request holds the waiting
// socket and what the resolver opens, then the multi handle's wake-up pair
// and one connection; a connection kept for another host is closed first.
// The address found serves the requests to that host while its connection
// is kept. The connect time-out, or without one the read time-out, runs from
// the lookup's start: a lookup that outlasts it raises EIdConnectTimeout (or
// EIdReadTimeout). A lookup given up keeps SetLookupHold's object until the
// resolver returns.
//
// While it waits, for a name or for its peer, the calling thread sleeps until
// the lookup's answer, the socket, libcurl's own timers (connect time-out,
// deadline) or the end of the read time-out wake it; it looks once a second
// only while an abort check is set or, with a cancel signal, while no open
// socket of the transfer is registered with that signal (e.g. the only one is
// a kept-alive connection registered with an earlier signal). With a
// cancel signal set, a Cancel() from another thread shuts the waiting socket
// or the exchange's socket down, which ends the request at once, also during
// a lookup, and it raises EIdSocketError 10004 (interrupted). A failure of
// libcurl's multi handle or of its poll ends the request with EIdHTTPError
// and libcurl's own text for it (e.g. "Unrecoverable error in select/poll"),
// and so does a failing poll of the lookup's wait, with that same text.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/net/cancel_signal.h"

namespace ostrel::platform {

// Request headers; an empty value sends no header.
struct HttpRequestHeaders {
  static constexpr const char* kDefaultUserAgent = "Mozilla/3.0 (compatible; Internet Library)";

  std::string accept;
  std::string accept_charset;
  std::string accept_encoding;
  std::string accept_language;
  std::string content_encoding;  // entity headers go out only with a body
  std::string content_language;
  std::string content_type;
  std::string content_version;
  std::string referer;
  std::string user_agent = kDefaultUserAgent;
  std::vector<std::string> custom;  // "Name: value" lines; lines with CR or LF are dropped
};

class HttpClient {
 public:
  static constexpr int kDefaultReadTimeoutMs = 60000;
  static constexpr size_t kDefaultMaxReplyBytes = 64 * 1024;
  static constexpr size_t kMaxHeaderBytes = 64 * 1024;

  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // 0 or negative: kDefaultReadTimeoutMs.
  void SetReadTimeout(int ms) { read_timeout_ms_ = ms; }
  int ReadTimeout() const { return read_timeout_ms_; }
  // 0 or negative: the system's own limit.
  void SetConnectTimeout(int ms) { connect_timeout_ms_ = ms; }
  void SetHandleRedirects(bool on) { handle_redirects_ = on; }
  void SetRedirectMax(int n) { redirect_max_ = n; }
  int RedirectMax() const { return redirect_max_; }
  // An empty server or port 0: no proxy.
  void SetProxy(std::string server, int port, std::string username, std::string password);
  void SetBasicAuth(std::string username, std::string password);
  void SetCookie(std::string cookie) { cookie_ = std::move(cookie); }
  void SetCancelSignal(CancelSignalPtr signal) { cancel_ = std::move(signal); }
  // Kept by a host-name lookup until the resolver returns, also past the
  // request that gave it up (e.g. the descriptors the request is counted for).
  void SetLookupHold(std::shared_ptr<void> hold) { lookup_hold_ = std::move(hold); }
  // Asked about once a second while a request runs, waits included; true
  // ends the request at once with EIdHTTPError "Request aborted.".
  void SetAbortCheck(std::function<bool()> check) { abort_check_ = std::move(check); }
  // A reply body longer than this raises EIdHTTPError "Reply body too large."
  // (0: a body is cut at kDefaultMaxReplyBytes, the transfer ends there and
  // the reply counts as it stands).
  void SetMaxReplyBytes(size_t n) { max_reply_bytes_ = n; }
  HttpRequestHeaders& Request() { return request_; }

  // Returns the reply body.
  std::string Get(const std::string& url);
  // A form post of "name=value" lines, each value URL-encoded; one line is
  // the body as it is, two or more are each followed by "&".
  std::string Post(const std::string& url, const std::vector<std::string>& lines);

  // The last reply's status code; -1 before any reply or when it had no status line.
  int ResponseCode() const { return response_code_; }
  // The last reply's status line, e.g. "HTTP/1.1 404 Not Found".
  const std::string& ResponseText() const { return status_line_; }

  // Drops any kept-alive connection (and the handle, made again by the next request).
  void Disconnect();

  // The body Post sends for these lines.
  static std::string FormBody(const std::vector<std::string>& lines);

  struct Transfer;  // one exchange's state, shared with the transfer callbacks
  // The library's open sockets, each with the cancel signal it is registered with.
  struct Sockets {
    std::vector<std::pair<int, CancelSignalPtr>> registered;
  };

 private:
  std::string Perform(const std::string& url, const std::string* body);
  void PerformOnce(Transfer& t);
  // "host:port" the connection goes to (the proxy's when one is set); empty
  // when the proxy cannot be read.
  std::string Target(const std::string& host, const std::string& port) const;
  // Makes kept_target_ the request's target: the kept-alive connection stays
  // when it goes there, otherwise it is closed and the target looked up.
  void Connect(Transfer& t, const std::string& target, std::chrono::steady_clock::time_point until,
               bool connect_bounded);

  struct CurlDeleter {
    void operator()(void* handle) const;
  };
  struct MultiDeleter {
    void operator()(void* multi) const;
  };
  // Declared first, so it outlives the handles: a kept-alive connection
  // closes through it when they go.
  Sockets sockets_;
  std::unique_ptr<void, CurlDeleter> curl_;
  // Runs the transfers and keeps their connections alive between requests.
  std::unique_ptr<void, MultiDeleter> multi_;
  CancelSignalPtr cancel_;
  std::shared_ptr<void> lookup_hold_;
  std::string kept_target_;   // the multi handle's connections go there
  std::string kept_address_;  // and to this address
  int read_timeout_ms_ = 0;
  int connect_timeout_ms_ = 0;
  bool handle_redirects_ = true;
  int redirect_max_ = 15;
  std::string proxy_server_;
  int proxy_port_ = 0;
  std::string proxy_username_;
  std::string proxy_password_;
  bool basic_auth_ = false;
  std::string username_;
  std::string password_;
  std::string cookie_;
  std::function<bool()> abort_check_;
  size_t max_reply_bytes_ = 0;
  HttpRequestHeaders request_;
  int response_code_ = -1;
  std::string status_line_;
};

}  // namespace ostrel::platform
