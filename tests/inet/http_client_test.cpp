/*
 * Runs HttpClient against real loopback peers: a Python HTTP server process that records every
 * request it gets in a file, a scripted raw server, a tinyproxy, and a FullBacklog port whose
 * connects go unanswered. HttpPeer reads the recorded requests back after each call, so counts
 * within one test are cumulative. The fixture gives each test a fresh peer and a client with 5 s
 * connect and read time-outs, which tests override where they need other bounds. The tests cover
 * headers and bodies sent, redirects, error classes, time-outs, abort and cancel, size limits,
 * credentials and proxies.
 */
#include "platform/inet/http_client.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <typeinfo>

#include "platform/inet/inet_errors.h"
#include "tests/inet/support/get_failure.h"
#include "tests/inet/support/peer_process.h"
#include "tests/inet/support/scripted_server.h"
#include "tests/inet/support/tinyproxy.h"
#include "tests/support/soft_open_file_limit.h"
#include "tests/support/thread_switches.h"

namespace ostrel::platform {
namespace {

using testing::PeerProcess;
using Clock = std::chrono::steady_clock;

// One recorded request. Has needs the header line followed by LF, so it matches whole lines only,
// never the prefix of a longer value.
struct Recorded {
  std::string method, path, query, headers, body;
  bool Has(const std::string& header_line) const {
    return headers.find(header_line + "\n") != std::string::npos;
  }
};

// The standard-library HTTP server on loopback, recording every request.
class HttpPeer {
 public:
  // out_ is built from dir_, so dir_ must stay declared first. The peer process writes its records
  // to out_ and reports the port it listens on.
  HttpPeer() : dir_(testing::MakeTempDir()), out_(dir_ + "/requests.txt") {
    peer_ = std::make_unique<PeerProcess>(std::vector<std::string>{
        "/usr/bin/python3", testing::SourceDir() + "/tests/peers/http/http_peer.py", "--out",
        out_});
    port_ = peer_->Port();
  }
  int Port() const { return port_; }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // Rereads the whole file on each call, so it returns every request since the peer started; a
  // record that does not decode to five fields is skipped.
  std::vector<Recorded> Requests() const {
    std::vector<Recorded> all;
    for (const std::string& line : testing::ReadLines(out_)) {
      std::vector<std::string> f = testing::DecodeRecord(line);
      if (f.size() == 5) all.push_back({f[0], f[1], f[2], f[3], f[4]});
    }
    return all;
  }

 private:
  std::string dir_;
  std::string out_;
  std::unique_ptr<PeerProcess> peer_;
  int port_;
};

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    client_.SetReadTimeout(5000);
    client_.SetConnectTimeout(5000);
  }
  HttpPeer peer_;
  HttpClient client_;
};

// The query is passed on exactly as given, not encoded again. The custom header holding CR LF must
// not become a second header. Content-Type is set here, yet it must not be sent on a GET.
TEST_F(HttpClientTest, GetSendsTheRequestHeadersAndReturnsTheBody) {
  HttpRequestHeaders& r = client_.Request();
  r.accept = "text/html, */*";
  r.referer = "Mozilla/3.0";
  r.content_type = "text/html";
  r.custom = {"X-Gateway-Key: 42", "X-Bad: a\r\nX-Injected: 1"};
  std::string body = client_.Get(peer_.Url("/send?to=%2B61+400&text=Hi+there%21"));
  EXPECT_EQ(body, "OK");
  EXPECT_EQ(client_.ResponseCode(), 200);
  std::vector<Recorded> got = peer_.Requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "GET");
  EXPECT_EQ(got[0].path, "/send");
  EXPECT_EQ(got[0].query, "to=%2B61+400&text=Hi+there%21");
  EXPECT_TRUE(got[0].Has("Accept: text/html, */*"));
  EXPECT_TRUE(got[0].Has("Referer: Mozilla/3.0"));
  EXPECT_TRUE(got[0].Has("User-Agent: Mozilla/3.0 (compatible; Internet Library)"));
  EXPECT_TRUE(got[0].Has("X-Gateway-Key: 42"));
  EXPECT_EQ(got[0].headers.find("X-Injected"), std::string::npos);
  EXPECT_EQ(got[0].headers.find("Content-Type"), std::string::npos);
  EXPECT_EQ(got[0].headers.find("Authorization"), std::string::npos);
}

TEST_F(HttpClientTest, CookieIsSent) {
  client_.SetCookie("session=abc");
  client_.Get(peer_.Url("/c"));
  ASSERT_EQ(peer_.Requests().size(), 1u);
  EXPECT_TRUE(peer_.Requests()[0].Has("Cookie: session=abc"));
}

// With no scheme, the URL still goes over HTTP to the given host and port.
TEST_F(HttpClientTest, UrlWithoutSchemeIsHttp) {
  client_.Get("127.0.0.1:" + std::to_string(peer_.Port()) + "/bare");
  ASSERT_EQ(peer_.Requests().size(), 1u);
  EXPECT_EQ(peer_.Requests()[0].path, "/bare");
}

// Only a line's first '=' splits name from value, so "key=v=w" sends "key=v%3Dw". With several
// lines each pair is followed by '&'; with one line there is none. A text/html or empty content
// type is replaced by the form type, while a custom one is kept.
TEST_F(HttpClientTest, FormPostEncodesValuesSoNoFieldCanBeAdded) {
  struct Case {
    std::vector<std::string> lines;
    std::string content_type;
    std::string body;
    std::string sent_type;
  } cases[] = {
      {{"msisdn=+61 400", "text=a&admin=1", "key=v=w"},
       "text/html",
       "msisdn=%2B61+400&text=a%26admin%3D1&key=v%3Dw&",
       "application/x-www-form-urlencoded"},
      {{"msisdn=123"}, "", "msisdn=123", "application/x-www-form-urlencoded"},
      {{"=", "a=b"}, "application/x-custom", "=&a=b&", "application/x-custom"},
  };
  size_t n = 0;
  for (const Case& c : cases) {
    client_.Request().content_type = c.content_type;
    client_.Post(peer_.Url("/form"), c.lines);
    std::vector<Recorded> got = peer_.Requests();
    // Requests() is cumulative, so each case must add exactly one.
    ASSERT_EQ(got.size(), ++n);
    EXPECT_EQ(got.back().method, "POST");
    EXPECT_EQ(got.back().body, c.body);
    EXPECT_TRUE(got.back().Has("Content-Type: " + c.sent_type)) << got.back().headers;
  }
}

// A 404 raises with its code and with the status line as what(), and ResponseCode still reports
// it.
TEST_F(HttpClientTest, ErrorStatusRaisesWithItsCode) {
  try {
    client_.Get(peer_.Url("/status/404"));
    FAIL() << "no exception";
  } catch (const EIdHTTPProtocolException& e) {
    EXPECT_EQ(e.ErrorCode(), 404);
    EXPECT_EQ(std::string(e.what()), "HTTP/1.1 404 Not Found");
  }
  EXPECT_EQ(client_.ResponseCode(), 404);
}

// Traced: /redirect/3 gives three redirects and then 200, four requests. With a limit of 3 all are
// followed. With 2, the third redirect's 302 becomes the result after three requests, without an
// exception. With 0, the first 301 is returned after one request.
TEST_F(HttpClientTest, RedirectsAreFollowedAndTheLastReplyCountsAtTheLimit) {
  struct Case {
    std::string path;
    int max;
    int code;
    size_t requests;
  } cases[] = {
      {"/redirect/3", 5, 200, 4},
      {"/redirect/3", 3, 200, 4},
      {"/redirect/3", 2, 302, 3},
      {"/redirect/2/301", 0, 301, 1},
  };
  size_t before = 0;
  for (const Case& c : cases) {
    client_.SetRedirectMax(c.max);
    EXPECT_NO_THROW(client_.Get(peer_.Url(c.path))) << c.path << " max " << c.max;
    EXPECT_EQ(client_.ResponseCode(), c.code) << c.path << " max " << c.max;
    size_t now = peer_.Requests().size();
    EXPECT_EQ(now - before, c.requests) << c.path << " max " << c.max;
    before = now;
  }
}

// got[0] and got[1] are the POST and its GET after the 302; got[2] and got[3] are the POST and its
// 307 repeat, which keeps body b=2.
TEST_F(HttpClientTest, PostRedirectedBy302BecomesGetBut307KeepsTheBody) {
  client_.SetRedirectMax(5);
  client_.Post(peer_.Url("/redirect/1"), {"a=1"});
  client_.Post(peer_.Url("/redirect/1/307"), {"b=2"});
  std::vector<Recorded> got = peer_.Requests();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[1].method, "GET");
  EXPECT_EQ(got[3].method, "POST");
  EXPECT_EQ(got[3].body, "b=2");
}

// Other schemes fail before any connect, so the peer records nothing and ResponseCode is -1.
TEST_F(HttpClientTest, OnlyHttpIsSpoken) {
  for (std::string url : {"https://127.0.0.1:" + std::to_string(peer_.Port()) + "/secure",
                          "ftp://127.0.0.1:" + std::to_string(peer_.Port()) + "/file"}) {
    EXPECT_THROW(client_.Get(url), EIdHTTPError) << url;
    EXPECT_EQ(client_.ResponseCode(), -1);
  }
  EXPECT_TRUE(peer_.Requests().empty());
}

TEST_F(HttpClientTest, ReplyWithoutStatusLineGivesMinusOne) {
  EXPECT_THROW(client_.Get(peer_.Url("/nostatus")), EIdHTTPError);
  EXPECT_EQ(client_.ResponseCode(), -1);
}

// The peer stalls for 4000 ms, beyond the 300 ms read bound.
TEST_F(HttpClientTest, StalledReplyRunsIntoTheReadTimeout) {
  client_.SetReadTimeout(300);
  EXPECT_THROW(client_.Get(peer_.Url("/stall/4000")), EIdReadTimeout);
}

TEST_F(HttpClientTest, AbortCheckEndsAHangingRequestAndAnUnansweredConnect) {
  // No read or connect time-out would end these within the test's run.
  client_.SetReadTimeout(600000);
  client_.SetConnectTimeout(600000);
  std::atomic<bool> abort{false};
  client_.SetAbortCheck([&abort] { return abort.load(); });
  // The second URL hangs in its connect, as the first hangs in its read.
  testing::FullBacklog full;
  const std::string urls[] = {peer_.Url("/stall/600000"),
                              "http://127.0.0.1:" + std::to_string(full.Port()) + "/"};
  for (const std::string& url : urls) {
    // Reset before each URL. A thread sets it after 300 ms, and the client must then end with
    // "Request aborted." instead of waiting on.
    abort = false;
    std::thread later([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      abort = true;
    });
    try {
      client_.Get(url);
      ADD_FAILURE() << "no exception for " << url;
    } catch (const EIdHTTPError& e) {
      EXPECT_STREQ(e.what(), "Request aborted.") << url;
    }
    later.join();
  }
  // With the flag clear again, the same client must still work.
  abort = false;
  EXPECT_EQ(client_.Get(peer_.Url("/after")), "OK");
}

using test::ThreadSwitches;

TEST_F(HttpClientTest, AWaitingRequestSleepsUntilACancelWakesIt) {
  // Neither time-out nor deadline falls within the test: the peer answers
  // after ten minutes.
  client_.SetReadTimeout(600000);
  auto cancel = std::make_shared<CancelSignal>();
  client_.SetCancelSignal(cancel);
  std::atomic<pid_t> tid{0};
  std::atomic<int> code{0};
  std::thread request([&] {
    // The thread's id lets ThreadSwitches count how often the kernel switched it while the request
    // waits.
    tid = static_cast<pid_t>(::gettid());
    try {
      client_.Get(peer_.Url("/stall/600000"));
    } catch (const EIdSocketError& e) {
      code = e.Code();
    } catch (const std::exception& e) {
      ADD_FAILURE() << typeid(e).name() << ": " << e.what();
    }
  });
  // Connected and sent by then, on any machine.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const long before = ThreadSwitches(tid);
  std::this_thread::sleep_for(std::chrono::seconds(3));
  // A wait that looked each second would have switched three times.
  EXPECT_LE(ThreadSwitches(tid) - before, 1);
  // Cancel must wake the sleeping request, which ends with socket error 10004, the number whose
  // detail reads "Interrupted system call." in the connection failure tests.
  cancel->Cancel();
  request.join();
  EXPECT_EQ(code.load(), 10004);
  // A signal not cancelled lets the next request through on the same client.
  client_.SetCancelSignal(std::make_shared<CancelSignal>());
  EXPECT_EQ(client_.Get(peer_.Url("/after")), "OK");
}

// A poll the kernel refuses (it may not watch more descriptors than the
// open-file limit) fails again each time: the request ends with the
// library's text for it, not at its read time-out after spinning.
TEST_F(HttpClientTest, AFailingPollEndsTheRequestWithItsError) {
  // Set once the limit is low, so the server sends its status line only after the client already
  // waits under that limit.
  std::atomic<bool> limited{false};
  testing::ScriptedServer gateway([&](testing::ScriptedServer::Conn& c) {
    // Reads the request up to its blank line, waits up to 20 s for the limit, then keeps the
    // connection open, so only a poll failure can end the client's read.
    for (auto line = c.ReadLine(); line && !line->empty(); line = c.ReadLine()) {
    }
    for (int i = 0; i < 2000 && !limited; ++i) usleep(10 * 1000);
    c.Send("HTTP/1.1 200 OK\r\n");  // wakes the client's poll; the headers go on
    c.PeerClosed(60000);
  });
  client_.SetReadTimeout(60000);
  auto failure_of = [&](const std::string& url) { return testing::GetFailure(client_, url); };
  // The same failure once before the limit: the sanitizer's check of an
  // object's type probes memory through a pipe the first time it meets it.
  EXPECT_EQ(failure_of("https://127.0.0.1/"),
            std::string(typeid(EIdHTTPError).name()) + ": Protocol https not supported.");
  // Lowers the limit once the request waits, and restores it once it ended:
  // the request runs on this thread, which creates and ends no thread meanwhile.
  std::atomic<bool> ended{false};
  Clock::time_point woken;
  // Waits until the gateway has the request, so the limit falls while the client already waits;
  // the SoftOpenFileLimit holds until ended is set after the request.
  std::thread limiter([&] {
    for (int i = 0; i < 2000 && gateway.Received().empty(); ++i) usleep(10 * 1000);
    // The transfer's socket and the library's wake-up pair: two to watch.
    test::SoftOpenFileLimit one(1);
    woken = Clock::now();
    limited = true;
    while (!ended) usleep(10 * 1000);
  });
  const std::string failure =
      failure_of("http://127.0.0.1:" + std::to_string(gateway.Port()) + "/");
  const Clock::time_point end = Clock::now();
  ended = true;
  limiter.join();
  // Far below the 60 s read time-out: the refused poll must end the request soon after the
  // wake-up, not be retried until then.
  EXPECT_LT(end - woken, std::chrono::seconds(20));
  EXPECT_EQ(failure,
            std::string(typeid(EIdHTTPError).name()) + ": Unrecoverable error in select/poll");
}

TEST_F(HttpClientTest, ReplyOverTheSetLimitIsRefusedNotCut) {
  // "OK" has two bytes and fits within four; the ten-byte body must raise rather than come back
  // cut to four bytes.
  client_.SetMaxReplyBytes(4);
  EXPECT_EQ(client_.Get(peer_.Url("/fits")), "OK");
  try {
    client_.Get(peer_.Url("/status/200"));  // "status 200": 10 bytes
    FAIL() << "no exception";
  } catch (const EIdHTTPError& e) {
    EXPECT_STREQ(e.what(), "Reply body too large.");
  }
}

TEST_F(HttpClientTest, ConnectionFailuresHaveTheirOwnClasses) {
  // A port picked as free, so nothing listens there and the connect is refused.
  int closed = testing::PickFreePort();
  struct Case {
    std::string url;
    const std::type_info& kind;
  } cases[] = {
      {"http://127.0.0.1:" + std::to_string(closed) + "/", typeid(EIdSocketError)},
      {"", typeid(EIdHostRequired)},
      {"http://", typeid(EIdHostRequired)},
  };
  for (const Case& c : cases) {
    try {
      client_.Get(c.url);
      ADD_FAILURE() << c.url;
    } catch (const std::exception& e) {
      // typeid compares the exact class, so even a subclass of the expected class fails.
      EXPECT_EQ(typeid(e), c.kind) << c.url << ": " << e.what();
    }
  }
}

TEST_F(HttpClientTest, UnansweredConnectTimesOut) {
  testing::FullBacklog full;
  // A read time-out shorter than the connect's must not end the connect: it
  // is a connect time-out whichever bound is shorter.
  const struct { int connect_ms, read_ms; } cases[] = {{300, 5000}, {600, 100}};
  // In the second case the read bound is shorter than the connect's, and it must still end as
  // EIdConnectTimeout.
  for (const auto& c : cases) {
    client_.SetConnectTimeout(c.connect_ms);
    client_.SetReadTimeout(c.read_ms);
    try {
      client_.Get("http://127.0.0.1:" + std::to_string(full.Port()) + "/");
      ADD_FAILURE() << "no exception, connect " << c.connect_ms;
    } catch (const std::exception& e) {
      EXPECT_EQ(typeid(e), typeid(EIdConnectTimeout)) << e.what() << ", connect " << c.connect_ms;
    }
  }
}

TEST_F(HttpClientTest, BasicCredentialsGoOnlyToTheFirstHost) {
  client_.SetBasicAuth("gw", "pw");
  // The peer's /auth/gw/pw path answers "welcome" only with these credentials.
  EXPECT_EQ(client_.Get(peer_.Url("/auth/gw/pw")), "welcome");
  HttpPeer other;
  // The first peer sends the client on to the other peer's port; the request arriving there must
  // carry no Authorization.
  client_.Get(peer_.Url("/to/" + std::to_string(other.Port()) + "/elsewhere"));
  ASSERT_EQ(other.Requests().size(), 1u);
  EXPECT_EQ(other.Requests()[0].headers.find("Authorization"), std::string::npos);
  // Without credentials, the same path gives 401.
  HttpClient anonymous;
  try {
    anonymous.Get(peer_.Url("/auth/gw/pw"));
    FAIL() << "no exception";
  } catch (const EIdHTTPProtocolException& e) {
    EXPECT_EQ(e.ErrorCode(), 401);
  }
}

TEST_F(HttpClientTest, ProxyFromTheEnvironmentIsIgnored) {
  // Every proxy variable points at a port where nothing listens, so the request fails if the
  // client uses any of them; they are unset afterwards even when the expectation fails.
  std::string dead = "http://127.0.0.1:" + std::to_string(testing::PickFreePort());
  ::setenv("http_proxy", dead.c_str(), 1);
  ::setenv("HTTP_PROXY", dead.c_str(), 1);
  ::setenv("ALL_PROXY", dead.c_str(), 1);
  HttpClient fresh;
  EXPECT_EQ(fresh.Get(peer_.Url("/direct")), "OK");
  ::unsetenv("http_proxy");
  ::unsetenv("HTTP_PROXY");
  ::unsetenv("ALL_PROXY");
}

using testing::Tinyproxy;

TEST_F(HttpClientTest, ProxyWithBasicAuthentication) {
  // A tinyproxy process that needs proxyuser and proxypass.
  Tinyproxy proxy;
  ASSERT_TRUE(proxy.Ready());
  client_.SetProxy("127.0.0.1", proxy.Port(), "proxyuser", "proxypass");
  EXPECT_EQ(client_.Get(peer_.Url("/through?x=1")), "OK");
  std::vector<Recorded> got = peer_.Requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].path, "/through");
  // The proxy credentials must not be passed on to the origin server.
  EXPECT_EQ(got[0].headers.find("Proxy-Authorization"), std::string::npos);

  // tinyproxy answers missing credentials with 407 and wrong ones with 401.
  struct Case {
    std::string user, password;
    int code;
  } cases[] = {{"", "", 407}, {"proxyuser", "nope", 401}};
  for (const Case& c : cases) {
    // A fresh client per case, so no credentials carry over from the client that succeeded.
    HttpClient refused;
    refused.SetProxy("127.0.0.1", proxy.Port(), c.user, c.password);
    try {
      refused.Get(peer_.Url("/blocked"));
      ADD_FAILURE() << "no exception for " << c.password;
    } catch (const EIdHTTPProtocolException& e) {
      EXPECT_EQ(e.ErrorCode(), c.code);
    }
  }
  // Refused requests never reached the peer: it still holds only the first.
  EXPECT_EQ(peer_.Requests().size(), 1u);
}

}  // namespace
}  // namespace ostrel::platform
