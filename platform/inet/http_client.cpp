#include "platform/inet/http_client.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>
#include <new>

#include "platform/inet/curl_library.h"
#include "platform/inet/host_lookup.h"
#include "platform/inet/inet_errors.h"
#include "platform/inet/url_encode.h"
#include "platform/net/exchange_deadline.h"
#include "platform/net/socket_errors.h"

namespace ostrel::platform {
namespace {

using Clock = ExchangeClock;
// CURLE_TOO_LARGE of newer libraries, which say so of an overlong header line.
constexpr CURLcode kCurleTooLarge = static_cast<CURLcode>(100);

CURLM* NewMulti() {
  CURLM* m = Curl().multi_init();
  if (m == nullptr) throw EIdException("HTTP client could not be created.");
  return m;
}

CURL* NewHandle() {
  CURL* h = Curl().easy_init();
  if (h == nullptr) throw EIdException("HTTP client could not be created.");
  // Without it the handle's cleanup changes the SIGPIPE action twice, and
  // each change walks every thread of the process under its signal lock.
  Curl().easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  return h;
}

struct CurlUrl {
  CURLU* u = Curl().url();
  ~CurlUrl() { Curl().url_cleanup(u); }
  std::string Part(CURLUPart part) const {
    char* text = nullptr;
    if (Curl().url_get(u, part, &text, 0) != CURLUE_OK || text == nullptr) return {};
    std::string s(text);
    Curl().free(text);
    return s;
  }
};

bool HasScheme(const std::string& url) {
  size_t colon = url.find("://");
  if (colon == std::string::npos || colon == 0) return false;
  for (size_t i = 0; i < colon; ++i) {
    char c = url[i];
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
    if (!ok) return false;
  }
  return true;
}

bool HasLineBreak(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

}  // namespace

void HttpClient::CurlDeleter::operator()(void* handle) const {
  Curl().easy_cleanup(static_cast<CURL*>(handle));
}

void HttpClient::MultiDeleter::operator()(void* multi) const {
  Curl().multi_cleanup(static_cast<CURLM*>(multi));
}

// One request/reply exchange and what the callbacks gather for it.
struct HttpClient::Transfer {
  std::string url;
  std::string origin;  // host:port that may receive basic credentials
  const std::string* body = nullptr;
  std::string reply;
  std::string status_line;
  Clock::time_point last_activity = Clock::now();
  Clock::time_point deadline =
      Clock::time_point::max();  // of the whole exchange, redirects included
  curl_off_t seen_down = 0;
  curl_off_t seen_up = 0;
  int read_timeout_ms = 0;
  bool connected = false;        // the read time-out counts only once connected,
  bool connect_bounded = false;  // when a connect time-out bounds the connect
  bool read_timed_out = false;
  CancelSignalPtr cancel;
  HttpClient::Sockets* sockets = nullptr;
  const std::function<bool()>* abort_check = nullptr;
  bool aborted = false;
  size_t max_body = 0;  // 0: cut at kDefaultMaxReplyBytes
  bool too_large = false;
  bool cut = false;  // the body reached the default cap and the transfer was ended there
  size_t header_bytes = 0;
  bool headers_too_large = false;
  int socket_errno = 0;  // why the library's last socket could not be opened
};

namespace {

// The library's own socket, opened here so a failure keeps its errno (the
// library reports it only as a failed connect), and registered with the
// cancel signal while it is open, so a Cancel() ends the wait on it at once.
curl_socket_t OnOpenSocket(void* user, curlsocktype, curl_sockaddr* address) {
  auto* t = static_cast<HttpClient::Transfer*>(user);
  const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (fd < 0) {
    t->socket_errno = errno;
    return CURL_SOCKET_BAD;
  }
  t->socket_errno = 0;
  if (t->cancel) {
    bool kept = false;
    if (t->cancel->Register(fd)) {
      try {
        t->sockets->registered.emplace_back(fd, t->cancel);
        kept = true;
      } catch (const std::bad_alloc&) {
        t->cancel->Unregister(fd);
      }
    }
    if (!kept) {
      t->socket_errno = t->cancel->Canceled() ? EINTR : ENOMEM;
      ::close(fd);
      return CURL_SOCKET_BAD;
    }
  }
  return fd;
}

// Also for a kept-alive connection closed after its request's transfer
// state is gone: `user` is the client's socket list.
int OnCloseSocket(void* user, curl_socket_t fd) {
  auto& registered = static_cast<HttpClient::Sockets*>(user)->registered;
  for (auto it = registered.begin(); it != registered.end(); ++it) {
    if (it->first == fd) {
      it->second->Unregister(fd);
      registered.erase(it);
      break;
    }
  }
  return ::close(fd);
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<HttpClient::Transfer*>(user);
  size_t n = size * count;
  t->last_activity = Clock::now();
  if (t->max_body > 0 && t->reply.size() + n > t->max_body) {
    t->too_large = true;
    return 0;  // ends the transfer
  }
  constexpr size_t cap = HttpClient::kDefaultMaxReplyBytes;
  if (t->max_body == 0 && t->reply.size() + n > cap) {
    // Nothing more is kept, so nothing more is read: an endless body ends here.
    t->reply.append(data, cap - t->reply.size());
    t->cut = true;
    return 0;
  }
  t->reply.append(data, n);
  return n;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<HttpClient::Transfer*>(user);
  size_t n = size * count;
  t->last_activity = Clock::now();
  t->header_bytes += n;
  if (t->header_bytes > HttpClient::kMaxHeaderBytes) {
    t->headers_too_large = true;
    return 0;  // ends the transfer
  }
  std::string line(data, n);
  if (line.rfind("HTTP/", 0) == 0) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    t->status_line = line;
    t->reply.clear();
  }
  return n;
}

int OnPrereq(void* user, char*, char*, int, int) {
  // Connected: the read time-out counts from here.
  auto* t = static_cast<HttpClient::Transfer*>(user);
  t->connected = true;
  t->last_activity = Clock::now();
  return CURL_PREREQFUNC_OK;
}

// True when the transfer must end now: cancelled, aborted by the check, or
// silent for the read time-out (once connected, or from the start when no
// connect time-out bounds the connect: a slow look must not turn an
// unanswered connect into a read time-out).
bool MustEnd(HttpClient::Transfer& t, Clock::time_point now) {
  if (t.cancel && t.cancel->Canceled()) return true;
  if (t.abort_check != nullptr && *t.abort_check && (*t.abort_check)()) {
    t.aborted = true;
    return true;
  }
  if ((t.connected || !t.connect_bounded) &&
      now - t.last_activity > std::chrono::milliseconds(t.read_timeout_ms)) {
    t.read_timed_out = true;
    return true;
  }
  return false;
}

int OnProgress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* t = static_cast<HttpClient::Transfer*>(user);
  const Clock::time_point now = Clock::now();
  if (dlnow != t->seen_down || ulnow != t->seen_up) {
    t->seen_down = dlnow;
    t->seen_up = ulnow;
    t->last_activity = now;
  }
  return MustEnd(*t, now) ? 1 : 0;
}

// Whether a Cancel() of the transfer's signal would shut one of its sockets
// down (a connection kept alive from an earlier request may be registered
// with another signal).
bool CancelReaches(const HttpClient::Transfer& t) {
  for (const auto& [fd, signal] : t.sockets->registered) {
    if (signal == t.cancel) return true;
  }
  return false;
}

// How long the transfer may sleep in the library's poll: until the library's
// next timer, the end of the read time-out, and a second at most while an
// abort check must be asked or no open socket is one a Cancel() reaches.
int WaitMs(const HttpClient::Transfer& t, long library_ms, Clock::time_point now) {
  long long ms = library_ms < 0 ? std::numeric_limits<int>::max() : library_ms;
  if (t.connected || !t.connect_bounded) {
    const auto silent =
        std::chrono::duration_cast<std::chrono::milliseconds>(now - t.last_activity);
    ms = std::min<long long>(ms, std::max<long long>(0, t.read_timeout_ms - silent.count()) + 1);
  }
  const bool ask = t.abort_check != nullptr && *t.abort_check;
  if (ask || (t.cancel && !CancelReaches(t))) ms = std::min<long long>(ms, 1000);
  return static_cast<int>(ms);
}

struct RunResult {
  CURLcode transfer = CURLE_OK;
  CURLMcode multi = CURLM_OK;  // a failure of the multi handle or its poll ends the transfer
};

// The handle's transfer on the client's multi handle: the thread sleeps in
// its poll until a socket, a timer or a Cancel() wakes it.
RunResult Run(CURLM* multi, CURL* h, HttpClient::Transfer& t) {
  RunResult r;
  r.multi = Curl().multi_add_handle(multi, h);
  if (r.multi != CURLM_OK) return r;
  for (;;) {
    int running = 0;
    r.multi = Curl().multi_perform(multi, &running);
    if (r.multi != CURLM_OK) break;
    if (running == 0) {
      int queued = 0;
      while (CURLMsg* m = Curl().multi_info_read(multi, &queued)) {
        if (m->msg == CURLMSG_DONE && m->easy_handle == h) r.transfer = m->data.result;
      }
      break;
    }
    const Clock::time_point now = Clock::now();
    if (MustEnd(t, now)) {
      r.transfer = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    long library_ms = -1;
    Curl().multi_timeout(multi, &library_ms);
    r.multi = Curl().multi_poll(multi, nullptr, 0, WaitMs(t, library_ms, now), nullptr);
    if (r.multi != CURLM_OK) break;
  }
  Curl().multi_remove_handle(multi, h);
  return r;
}

// Refuses every name the library would look up itself: each request names
// its one address beforehand, so the library never starts a lookup thread
// (nor the descriptors it takes) that a cancel would have to wait for.
int RefuseLookup(void*, void*, void*) { return 1; }

}  // namespace

// The library is loaded (or found missing) with the first client, the
// handle made by the first request.
HttpClient::HttpClient() { Curl(); }

HttpClient::~HttpClient() = default;

void HttpClient::SetProxy(std::string server, int port, std::string username,
                          std::string password) {
  proxy_server_ = std::move(server);
  proxy_port_ = port;
  proxy_username_ = std::move(username);
  proxy_password_ = std::move(password);
}

void HttpClient::SetBasicAuth(std::string username, std::string password) {
  basic_auth_ = true;
  username_ = std::move(username);
  password_ = std::move(password);
}

void HttpClient::Disconnect() {
  multi_.reset();  // closes the kept-alive connection
  curl_.reset();
  kept_target_.clear();
  kept_address_.clear();
}

std::string HttpClient::FormBody(const std::vector<std::string>& lines) {
  std::string body;
  for (const std::string& line : lines) {
    size_t eq = line.find('=');
    std::string encoded = eq == std::string::npos
                              ? UrlEncodeValue(line)
                              : line.substr(0, eq + 1) + UrlEncodeValue(line.substr(eq + 1));
    body += encoded;
    if (lines.size() > 1) body += '&';
  }
  return body;
}

std::string HttpClient::Get(const std::string& url) { return Perform(url, nullptr); }

std::string HttpClient::Post(const std::string& url, const std::vector<std::string>& lines) {
  std::string body = FormBody(lines);
  return Perform(url, &body);
}

std::string HttpClient::Perform(const std::string& url, const std::string* body) {
  response_code_ = -1;
  status_line_.clear();
  Transfer t;
  t.url = HasScheme(url) ? url : "http://" + url;
  t.body = body;
  t.read_timeout_ms = read_timeout_ms_ > 0 ? read_timeout_ms_ : kDefaultReadTimeoutMs;
  t.abort_check = &abort_check_;
  t.max_body = max_reply_bytes_;
  t.deadline = ExchangeDeadline(connect_timeout_ms_, t.read_timeout_ms);
  int redirects = 0;
  for (;;) {
    PerformOnce(t);
    CURL* h = curl_.get();
    long code = 0;
    Curl().easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
    char* next = nullptr;
    Curl().easy_getinfo(h, CURLINFO_REDIRECT_URL, &next);
    bool redirect = code >= 300 && code <= 399 && next != nullptr && handle_redirects_;
    int limit = redirect_max_;
    if (!redirect || redirects >= limit) break;
    ++redirects;
    t.url = next;
    // A 301, 302 or 303 answer to a POST is followed with a GET, as browsers do.
    if (t.body != nullptr && (code == 301 || code == 302 || code == 303)) t.body = nullptr;
  }
  if (response_code_ >= 200 && response_code_ <= 399) return std::move(t.reply);
  throw EIdHTTPProtocolException(response_code_, status_line_);
}

std::string HttpClient::Target(const std::string& host, const std::string& port) const {
  if (proxy_server_.empty() || proxy_port_ == 0) return host + ":" + (port.empty() ? "80" : port);
  // As the library reads the proxy: a URL, http when it names no scheme,
  // its own port before the one set.
  CurlUrl proxy;
  const std::string url = HasScheme(proxy_server_) ? proxy_server_ : "http://" + proxy_server_;
  if (Curl().url_set(proxy.u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return {};
  const std::string proxy_port = proxy.Part(CURLUPART_PORT);
  return proxy.Part(CURLUPART_HOST) + ":" +
         (proxy_port.empty() ? std::to_string(proxy_port_) : proxy_port);
}

void HttpClient::Connect(Transfer& t, const std::string& target, Clock::time_point until,
                         bool connect_bounded) {
  if (target == kept_target_ && multi_) return;
  // A connection kept for another target would stay open beside the new one,
  // and the lookup runs before the multi handle's wake-up pair is made: a
  // request never holds more than the pair and one connection.
  multi_.reset();
  kept_target_.clear();
  kept_address_.clear();
  const size_t colon = target.rfind(':');
  if (colon == std::string::npos || colon == 0) return;  // the library refuses it
  const HostLookup::Result found =
      HostLookup::Find(target.substr(0, colon), cancel_, until, t.abort_check, lookup_hold_);
  if (found.outcome == HostLookup::Outcome::kAsked) {
    t.aborted = true;
    throw EIdHTTPError("Request aborted.");
  }
  // Worded as a failing poll during the transfer is.
  if (found.outcome == HostLookup::Outcome::kWaitFailed)
    throw EIdHTTPError(Curl().multi_strerror(CURLM_UNRECOVERABLE_POLL));
  if (found.outcome == HostLookup::Outcome::kTimedOut) {
    if (connect_bounded) throw EIdConnectTimeout();
    throw EIdReadTimeout();
  }
  kept_target_ = target;
  kept_address_ = found.address;
}

void HttpClient::PerformOnce(Transfer& t) {
  // Made for the first request: a client that never sends holds no handle.
  if (!curl_) curl_.reset(NewHandle());
  CURL* h = curl_.get();
  Curl().easy_reset(h);
  // First, so that whatever fails below leaves a handle that cleans up quietly.
  Curl().easy_setopt(h, CURLOPT_NOSIGNAL, 1L);

  CurlUrl parsed;
  if (Curl().url_set(parsed.u, CURLUPART_URL, t.url.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
      CURLUE_OK) {
    if (parsed.Part(CURLUPART_HOST).empty()) throw EIdHostRequired();
    throw EIdHTTPError("Invalid URL: " + t.url);
  }
  std::string scheme = parsed.Part(CURLUPART_SCHEME);
  if (scheme != "http") throw EIdHTTPError("Protocol " + scheme + " not supported.");
  std::string host = parsed.Part(CURLUPART_HOST);
  if (host.empty()) throw EIdHostRequired();
  std::string port = parsed.Part(CURLUPART_PORT);
  std::string origin = host + ":" + (port.empty() ? "80" : port);
  if (t.origin.empty()) t.origin = origin;

  // The connect time-out and, without one, the read time-out run from here,
  // the host's lookup included.
  const Clock::time_point start = Clock::now();
  const bool connect_bounded = connect_timeout_ms_ > 0;
  const Clock::time_point connect_until =
      connect_bounded ? start + std::chrono::milliseconds(connect_timeout_ms_)
                      : start + std::chrono::milliseconds(t.read_timeout_ms);
  if (cancel_ && cancel_->Canceled()) throw EIdSocketError(kWsaEintr);
  const std::string target = Target(host, port);
  Connect(t, target, std::min(connect_until, t.deadline), connect_bounded);
  if (!multi_) multi_.reset(NewMulti());

  char error[CURL_ERROR_SIZE] = {};
  Curl().easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  Curl().easy_setopt(h, CURLOPT_URL, t.url.c_str());
  Curl().easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http");
  Curl().easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http");
  Curl().easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  Curl().easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  Curl().easy_setopt(h, CURLOPT_IPRESOLVE, static_cast<long>(CURL_IPRESOLVE_V4));
  if (connect_bounded) {
    Curl().easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                       static_cast<long>(std::max(1, MsUntil(connect_until))));
  }
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> resolve(nullptr, Curl().slist_free_all);
  if (!kept_target_.empty()) {
    resolve.reset(Curl().slist_append(nullptr, (target + ":" + kept_address_).c_str()));
    Curl().easy_setopt(h, CURLOPT_RESOLVE, resolve.get());
  }
  Curl().easy_setopt(h, CURLOPT_RESOLVER_START_FUNCTION, RefuseLookup);
  // What is left of the exchange's deadline bounds this request as a whole,
  // however its peer paces the bytes.
  const int left_ms = MsUntil(t.deadline);
  if (left_ms <= 0) throw EIdReadTimeout();
  Curl().easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left_ms));
  if (!proxy_server_.empty() && proxy_port_ != 0) {
    Curl().easy_setopt(h, CURLOPT_PROXY, proxy_server_.c_str());
    Curl().easy_setopt(h, CURLOPT_PROXYPORT, static_cast<long>(proxy_port_));
    Curl().easy_setopt(h, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
    if (!proxy_username_.empty() || !proxy_password_.empty()) {
      Curl().easy_setopt(h, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
      Curl().easy_setopt(h, CURLOPT_PROXYUSERNAME, proxy_username_.c_str());
      Curl().easy_setopt(h, CURLOPT_PROXYPASSWORD, proxy_password_.c_str());
    }
  } else {
    Curl().easy_setopt(h, CURLOPT_PROXY, "");  // no proxy from the environment either
  }
  if (basic_auth_ && origin == t.origin) {
    Curl().easy_setopt(h, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    Curl().easy_setopt(h, CURLOPT_USERNAME, username_.c_str());
    Curl().easy_setopt(h, CURLOPT_PASSWORD, password_.c_str());
  }
  if (!cookie_.empty() && !HasLineBreak(cookie_))
    Curl().easy_setopt(h, CURLOPT_COOKIE, cookie_.c_str());

  const HttpRequestHeaders& r = request_;
  std::vector<std::string> lines;
  auto add = [&lines](const char* name, const std::string& value) {
    if (!value.empty() && !HasLineBreak(value)) lines.push_back(std::string(name) + ": " + value);
  };
  add("Accept", r.accept);
  add("Accept-Charset", r.accept_charset);
  add("Accept-Encoding", r.accept_encoding);
  add("Accept-Language", r.accept_language);
  add("Referer", r.referer);
  if (t.body != nullptr) {
    add("Content-Encoding", r.content_encoding);
    add("Content-Language", r.content_language);
    add("Content-Version", r.content_version);
    bool form = r.content_type.empty() || r.content_type == "text/html";
    add("Content-Type", form ? "application/x-www-form-urlencoded" : r.content_type);
  }
  for (const std::string& line : r.custom) {
    if (!HasLineBreak(line) && line.find(':') != std::string::npos) lines.push_back(line);
  }
  lines.push_back("Expect:");
  curl_slist* list = nullptr;
  for (const std::string& line : lines) list = Curl().slist_append(list, line.c_str());
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> header_list(list, Curl().slist_free_all);
  Curl().easy_setopt(h, CURLOPT_HTTPHEADER, list);
  Curl().easy_setopt(h, CURLOPT_USERAGENT,
                     r.user_agent.empty() || HasLineBreak(r.user_agent)
                         ? HttpRequestHeaders::kDefaultUserAgent
                         : r.user_agent.c_str());
  if (t.body != nullptr) {
    Curl().easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(t.body->size()));
    Curl().easy_setopt(h, CURLOPT_COPYPOSTFIELDS, t.body->c_str());
  } else {
    Curl().easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }

  t.reply.clear();
  t.status_line.clear();
  t.connected = false;
  t.connect_bounded = connect_bounded;
  t.read_timed_out = false;
  t.aborted = false;
  t.too_large = false;
  t.cut = false;
  t.header_bytes = 0;
  t.headers_too_large = false;
  t.socket_errno = 0;
  t.seen_down = t.seen_up = 0;
  t.last_activity = start;
  Curl().easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
  Curl().easy_setopt(h, CURLOPT_WRITEDATA, &t);
  Curl().easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
  Curl().easy_setopt(h, CURLOPT_HEADERDATA, &t);
  Curl().easy_setopt(h, CURLOPT_PREREQFUNCTION, OnPrereq);
  Curl().easy_setopt(h, CURLOPT_PREREQDATA, &t);
  Curl().easy_setopt(h, CURLOPT_XFERINFOFUNCTION, OnProgress);
  Curl().easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  Curl().easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  Curl().easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, OnOpenSocket);
  Curl().easy_setopt(h, CURLOPT_OPENSOCKETDATA, &t);
  Curl().easy_setopt(h, CURLOPT_CLOSESOCKETFUNCTION, OnCloseSocket);
  Curl().easy_setopt(h, CURLOPT_CLOSESOCKETDATA, &sockets_);

  t.cancel = cancel_;
  t.sockets = &sockets_;
  if (cancel_ && cancel_->Canceled()) throw EIdSocketError(kWsaEintr);
  const RunResult run = Run(static_cast<CURLM*>(multi_.get()), h, t);
  const CURLcode rc = run.transfer;
  long code = 0;
  Curl().easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
  response_code_ = code > 0 ? static_cast<int>(code) : -1;
  status_line_ = t.status_line;
  if (run.multi != CURLM_OK) {
    if (cancel_ && cancel_->Canceled()) throw EIdSocketError(kWsaEintr);
    throw EIdHTTPError(Curl().multi_strerror(run.multi));
  }
  if (rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && t.cut)) {
    if (code <= 0) throw EIdHTTPError("Invalid reply: no status line.");
    return;
  }
  if (cancel_ && cancel_->Canceled()) throw EIdSocketError(kWsaEintr);
  // A reply whose headers never end is no reply, whatever its status line said.
  auto HeadersTooLarge = [this] {
    response_code_ = -1;
    return EIdHTTPError("Reply headers too large.");
  };
  if (t.aborted) throw EIdHTTPError("Request aborted.");
  if (t.too_large) throw EIdHTTPError("Reply body too large.");
  if (t.headers_too_large) throw HeadersTooLarge();
  long os_errno = 0;
  Curl().easy_getinfo(h, CURLINFO_OS_ERRNO, &os_errno);
  curl_off_t connect_time = 0;
  Curl().easy_getinfo(h, CURLINFO_CONNECT_TIME_T, &connect_time);
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      throw EIdSocketError(kWsaHostNotFound);
    case CURLE_COULDNT_CONNECT:
      if (t.socket_errno != 0) throw EIdSocketError(WinsockErrorFromErrno(t.socket_errno));
      throw EIdSocketError(
          WinsockErrorFromErrno(os_errno != 0 ? static_cast<int>(os_errno) : ECONNREFUSED));
    case CURLE_OPERATION_TIMEDOUT:
      if (connect_time == 0) throw EIdConnectTimeout();
      throw EIdReadTimeout();
    case CURLE_ABORTED_BY_CALLBACK:
      if (t.read_timed_out) throw EIdReadTimeout();
      break;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      throw EIdSocketError(
          WinsockErrorFromErrno(os_errno != 0 ? static_cast<int>(os_errno) : ECONNRESET));
    case CURLE_OUT_OF_MEMORY:
    case kCurleTooLarge:
      // What the library says of a header line longer than it will hold
      // (before any body, which goes to OnBody unbuffered).
      if (t.connected && t.reply.empty()) throw HeadersTooLarge();
      break;
    case CURLE_GOT_NOTHING:
      throw EIdConnClosedGracefully();
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL:
      response_code_ = -1;
      throw EIdHTTPError("Invalid reply: no status line.");
    default:
      break;
  }
  throw EIdHTTPError(error[0] != '\0' ? error : Curl().easy_strerror(rc));
}

}  // namespace ostrel::platform
