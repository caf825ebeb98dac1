// The version check against a real HTTP server on loopback: the reply bodies
// and HTTP behaviours as tables through the work item, then through the main
// window (entry shown or not, download page, a failed queuing logged,
// closing during a hanging check).
#include "manager/network/version_check.h"

#include <QAction>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "concurrency/zo_thread_pool_manager.h"
#include "manager/network/version_reply.h"
#include "manager/windows/form_menu.h"
#include "manager/windows/version_binding.h"
#include "tests/inet/support/peer_process.h"
#include "tests/manager/manager_support.h"

namespace ostrel::manager {
namespace {

namespace t = ostrel::testing;

// The recording HTTP server answering /version.php with the file `reply`.
class MakerPeer {
 public:
  // Starts a fresh peer in its own temporary folder; each extra alias goes to the peer as its own
  // "--alias" pair after the built-in one, as the hanging-check test does to make /version.php
  // stall.
  explicit MakerPeer(std::vector<std::string> aliases = {})
      : dir_(t::MakeTempDir()), reply_(dir_ + "/reply.xml") {
    // Interpreter and script come first, then flag and value pairs: "--out" names the file the
    // peer records requests into, "--serve" maps the version path to the reply file, and the
    // built-in alias points a redirect path at /version.php.
    std::vector<std::string> argv = {"/usr/bin/python3",
                                     t::SourceDir() + "/tests/peers/http/http_peer.py",
                                     "--out",
                                     dir_ + "/requests",
                                     "--serve",
                                     "/version.php=" + reply_,
                                     "--alias",
                                     "/redirect/0/302=/version.php"};
    for (const std::string& a : aliases) {
      argv.push_back("--alias");
      argv.push_back(a);
    }
    // The reply file is written, empty, before the peer starts, so the file the peer is told to
    // serve already exists by then.
    Reply("");
    // The port is read once, right after start, and kept, so Port, Host and Url never ask the
    // process again.
    peer_ = std::make_unique<t::PeerProcess>(argv);
    port_ = peer_->Port();
  }
  // Binary mode keeps NUL bytes, UTF-16 and raw high bytes as given; the temporary stream closes
  // at the end of the statement, so the next check on the same running peer gets the new body.
  void Reply(const std::string& body) const { std::ofstream(reply_, std::ios::binary) << body; }
  int Port() const { return port_; }
  // Host has no scheme, which is the form OSTREL_MAKER_HOST takes and the form the expected
  // download address starts with.
  std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string Url(const std::string& path) const { return "http://" + Host() + path; }
  // Each recorded line is decoded into fields; HttpBehaviours reads field 0 as the method, 1 as
  // the path, 2 as the query and 3 as the header block.
  std::vector<std::vector<std::string>> Requests() const {
    std::vector<std::vector<std::string>> all;
    for (const std::string& line : t::ReadLines(dir_ + "/requests")) {
      all.push_back(t::DecodeRecord(line));
    }
    return all;
  }
  // Tests that must wait for the first request pass this path to WaitForLines or ReadLines.
  std::string RequestsFile() const { return dir_ + "/requests"; }

 private:
  // dir_ is declared before reply_ because the constructor builds reply_ from dir_, and members
  // are initialised in declaration order.
  std::string dir_, reply_;
  std::unique_ptr<t::PeerProcess> peer_;
  int port_ = 0;
};

// Looks the action up by object name, so the result is null if no action in the window carries
// that name.
QAction* Entry(TFormMenu& form) {
  return form.findChild<QAction*>(QStringLiteral("ActionVersionUpgrade"));
}

// Reopens the protected entry points so a test can run a check synchronously on its own thread.
class RunnableCheck : public ThreadURLVersionUpgrade {
 public:
  using ThreadURLVersionUpgrade::ThreadURLVersionUpgrade;
  // Calls Execute directly, outside the pool's frame, so a cancel marked beforehand is not checked
  // here.
  void Run() { Execute(); }
  // As a pool thread runs it: a cancel marked before skips Execute.
  void RunFramed() { RunOnPoolThread(); }
};

// Each item gets its own HTTP client; the time-outs stay at their defaults unless a test passes
// two millisecond values, the first being the connect time-out as the unanswered-connect test
// shows.
std::unique_ptr<RunnableCheck> Check(const std::string& url, VersionCheckTimeouts timeouts = {}) {
  return std::make_unique<RunnableCheck>(
      kVersionProductKey, std::make_unique<platform::HttpClient>(), url, 80, timeouts);
}

// Wraps the given elements in the products root element the reader expects.
std::string Products(const std::string& inside) { return "<products>" + inside + "</products>"; }

// ASCII text as UTF-16 in either byte order, with or without a byte order mark.
std::string Utf16(const std::string& ascii, bool little_endian, bool bom) {
  // An empty string with bom false and empty ascii stays empty.
  std::string out;
  // The mark's two bytes follow the chosen byte order.
  if (bom) out = little_endian ? "\xFF\xFE" : "\xFE\xFF";
  for (char c : ascii) {
    // Each ASCII character becomes two bytes, the character and a zero, with the zero first for
    // big-endian, so the output is always twice the input length plus the mark.
    out += little_endian ? std::string{c, '\0'} : std::string{'\0', c};
  }
  return out;
}

// One peer serves every body in turn; a new item runs each synchronously. The entry is expected
// exactly when the check succeeded, read a version and that version differs from the current one,
// so "older" (3.6.0) also expects it.
TEST(VersionCheck, ReplyBodies) {
  const std::string current(CurrentVersionText);
  // The padding comment alone is kVersionReplyCap bytes, so the body exceeds the cap while still
  // holding a readable version; its refusal comes from size, not content.
  const std::string over_cap = Products("<!--" + std::string(kVersionReplyCap, 'x') +
                                        "--><Ostrel><version>9.9.9</version></Ostrel>");
  struct Case {
    std::string name, body;
    bool succeeded;
    std::string latest;
  } cases[] = {
      {"same", Products("<Ostrel><version>" + current + "</version></Ostrel>"), true, current},
      {"same with blanks",
       "\r\n <?xml version=\"1.0\"?>\n" +
           Products("<Other><version>1.0</version></Other><Ostrel>\n<version>\t " + current +
                    " \n</version></Ostrel>") +
           "\n",
       true, current},
      {"newer", Products("<Ostrel><version>9.0.0</version></Ostrel>"), true, "9.0.0"},
      {"older", Products("<Ostrel><version>3.6.0</version></Ostrel>"), true, "3.6.0"},
      {"case-different product", Products("<ostrel><version>9.0.0</version></ostrel>"), true, ""},
      {"not a direct child", Products("<all><Ostrel><version>9.0.0</version></Ostrel></all>"), true,
       ""},
      {"nested element, then a readable one",
       Products("<Ostrel><version><b>9.0.0</b></version></Ostrel><Ostrel><version>" + current +
                "</version></Ostrel>"),
       true, current},
      {"nested element only", Products("<Ostrel><version><b>9.0.0</b></version></Ostrel>"), true,
       ""},
      {"missing version, later element not read",
       Products("<Ostrel><name>x</name></Ostrel><Ostrel><version>9.0.0</version></Ostrel>"), true,
       ""},
      {"empty version", Products("<Ostrel><version/></Ostrel>"), true, ""},
      {"comments outside",
       "<!-- top -->" +
           Products("<!-- Ostrel --><Ostrel><!-- v --><version>9.1.0</version></Ostrel>"),
       true, "9.1.0"},
      {"comment inside the version", Products("<Ostrel><version>9.<!-- x -->2</version></Ostrel>"),
       true, ""},
      {"CDATA", Products("<Ostrel><version><![CDATA[ 9.3.0 ]]></version></Ostrel>"), true, "9.3.0"},
      {"HTML", "<html><body><p>Moved<br></body></html>", false, ""},
      {"empty", "", false, ""},
      {"blanks only", " \r\n ", false, ""},
      {"DOCTYPE",
       "<!DOCTYPE products [<!ENTITY v \"9.9.9\">]>" +
           Products("<Ostrel><version>&v;</version></Ostrel>"),
       false, ""},
      {"doctype in lower case",
       "<!doctype products>" + Products("<Ostrel><version>9.9.9</version></Ostrel>"), false, ""},
      {"over the cap", over_cap, false, ""},
      // Other encodings than UTF-8 could hide a document type from the byte check.
      {"UTF-16LE with DOCTYPE and entity",
       Utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?><!DOCTYPE v [<!ENTITY a \"INJECTED\">]>" +
                 Products("<Ostrel><version>&a;</version></Ostrel>"),
             true, true),
       false, ""},
      {"UTF-16BE with DOCTYPE and entity",
       Utf16("<!DOCTYPE v [<!ENTITY a \"INJECTED\">]>" +
                 Products("<Ostrel><version>&a;</version></Ostrel>"),
             false, true),
       false, ""},
      {"UTF-16LE without a mark",
       Utf16("<!DOCTYPE v [<!ENTITY a \"INJECTED\">]>" +
                 Products("<Ostrel><version>&a;</version></Ostrel>"),
             true, false),
       false, ""},
      {"UTF-16 plain", Utf16(Products("<Ostrel><version>9.0.0</version></Ostrel>"), true, true),
       false, ""},
      {"Latin-1 byte", Products("<Ostrel><version>9.0.0</version><n>caf\xe9</n></Ostrel>"), false,
       ""},
      {"NUL byte", Products("<Ostrel><version>9.0.0</version></Ostrel>") + std::string(1, '\0'),
       false, ""},
      {"overlong UTF-8 '<'",
       "\xC0\xBC!DOCTYPE v>" + Products("<Ostrel><version>9.0.0</version></Ostrel>"), false, ""},
      {"UTF-8 with its mark",
       "\xEF\xBB\xBF" + Products("<Ostrel><version>9.4.0</version><n>caf\xc3\xa9</n></Ostrel>"),
       true, "9.4.0"},
      {"declared Latin-1, read as UTF-8",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" +
           Products("<Ostrel><version>9.5.0\xc3\xa9</version></Ostrel>"),
       true, "9.5.0\xc3\xa9"},
  };
  // A single peer is enough because Reply rewrites the served file before each item runs.
  MakerPeer peer;
  for (const Case& c : cases) {
    peer.Reply(c.body);
    auto item = Check(peer.Url("/version.php"));
    item->Run();
    EXPECT_EQ(item->Succeeded, c.succeeded) << c.name;
    EXPECT_EQ(item->LatestVersion, c.latest) << c.name;
    // ShowsNewVersion is checked against the same rule the table encodes, so a case with succeeded
    // false never shows the entry even if a version could be read.
    EXPECT_EQ(ShowsNewVersion(*item, current),
              c.succeeded && !c.latest.empty() && c.latest != current)
        << c.name;
  }
  // The reader alone refuses the same bodies.
  EXPECT_THROW(LatestVersionFromReply(over_cap, "Ostrel"), VersionReplyRefused);
  // An empty body is refused by the reader itself, not only by the HTTP path.
  EXPECT_THROW(LatestVersionFromReply("", "Ostrel"), VersionReplyRefused);
  EXPECT_THROW(LatestVersionFromReply(Utf16("<!DOCTYPE v [<!ENTITY a \"INJECTED\">]>" +
                                                Products("<Ostrel><version>&a;</version></Ostrel>"),
                                            true, true),
                                      "Ostrel"),
               VersionReplyRefused);
}

// Paths other than /version.php select behaviours of the peer script; the cases run in order
// against one peer.
TEST(VersionCheck, HttpBehaviours) {
  MakerPeer peer;
  peer.Reply(Products("<Ostrel><version>9.0.0</version></Ostrel>"));
  // The second peer names a different version, 9.5.0, so a result of 9.5.0 proves the redirect
  // reached the other server.
  MakerPeer other;
  other.Reply(Products("<Ostrel><version>9.5.0</version></Ostrel>"));
  struct Case {
    std::string name, path;
    bool succeeded;
    std::string latest;
  } cases[] = {
      {"plain", "/version.php", true, "9.0.0"},
      {"404", "/status/404", false, ""},
      {"500", "/status/500", false, ""},
      {"one redirect to another server", "/to/" + std::to_string(other.Port()) + "/version.php",
       true, "9.5.0"},
      {"five redirects", "/redirect/5", true, "9.0.0"},
      {"six redirects", "/redirect/6", false, ""},
      {"stalled body ending within the time-out", "/slow/1500/version.php", true, "9.0.0"},
      {"no status line", "/nostatus", false, ""},
      {"closed without an answer", "/close", false, ""},
  };
  // Each case builds a new item, so no state carries over between cases.
  for (const Case& c : cases) {
    auto item = Check(peer.Url(c.path));
    item->Run();
    EXPECT_EQ(item->Succeeded, c.succeeded) << c.name;
    EXPECT_EQ(item->LatestVersion, c.latest) << c.name;
  }
  // Nothing is started on the port PickFreePort returns, so the connect is refused and the check
  // must report failure.
  auto refused = Check("http://127.0.0.1:" + std::to_string(t::PickFreePort()) + "/version.php");
  refused->Run();
  EXPECT_FALSE(refused->Succeeded);

  // What goes out: GET of the path alone, with the check's own headers.
  auto sent = peer.Requests();
  // sent[0] is the request of the first case, "plain", because the cases run in order.
  ASSERT_FALSE(sent.empty());
  // Exactly five fields: method, path, query, headers and one more the peer writes.
  ASSERT_EQ(sent[0].size(), 5u);
  EXPECT_EQ(sent[0][0], "GET");
  EXPECT_EQ(sent[0][1], "/version.php");
  // The query field is empty because the check sends the path alone.
  EXPECT_EQ(sent[0][2], "");
  EXPECT_NE(sent[0][3].find("Accept: text/html, */*\n"), std::string::npos);
  EXPECT_NE(sent[0][3].find("User-Agent: Mozilla/3.0\n"), std::string::npos);
  // A plain GET carries no body, so no Content-Type header is expected.
  EXPECT_EQ(sent[0][3].find("Content-Type"), std::string::npos);
}

// A server that drips, or sends without end: the check ends by its deadline
// (1 s + 2 x 1 s here) and never holds more than its reply cap.
TEST(VersionCheck, HostileServersEndWithinTheDeadline) {
  MakerPeer peer;
  for (const char* path : {"/drip/300", "/endless", "/endless-headers"}) {
    // Both time-outs are 1000 ms; the 8 s bound below leaves room over the 3 s deadline for
    // process and scheduling delays.
    auto item = Check(peer.Url(path), {1000, 1000});
    const auto start = std::chrono::steady_clock::now();
    item->Run();
    EXPECT_FALSE(item->Succeeded) << path;
    EXPECT_EQ(item->LatestVersion, "") << path;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8)) << path;
  }
}

TEST(VersionCheck, UnansweredConnectEndsAtItsConnectTimeOut) {
  // The connect to this listener's port goes unanswered, so only the connect time-out can end Run.
  t::FullBacklog silent;
  auto item =
      Check("http://127.0.0.1:" + std::to_string(silent.Port()) + "/version.php", {300, 10000});
  const auto start = std::chrono::steady_clock::now();
  item->Run();
  EXPECT_FALSE(item->Succeeded);
  EXPECT_EQ(item->LatestVersion, "");
  // Ten times the 300 ms given, still well short of the 10 s default.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

// The uncancelled pass runs first, so the peer's one recorded request can only come from it.
TEST(VersionCheck, CancelledItemNeverShowsTheEntry) {
  MakerPeer peer;
  peer.Reply(Products("<Ostrel><version>9.0.0</version></Ostrel>"));
  // Cancelled before its run, the pool's frame skips it, so the newer
  // version the server names never shows; the same run uncancelled shows it.
  for (const bool cancel : {false, true}) {
    auto item = Check(peer.Url("/version.php"));
    // The cancel is marked before RunFramed, so the pool frame skips Execute and no request
    // leaves.
    if (cancel) item->Cancel();
    item->RunFramed();
    EXPECT_EQ(item->Succeeded, !cancel) << cancel;
    EXPECT_EQ(ShowsNewVersion(*item, CurrentVersionText), !cancel) << cancel;
  }
  // Across both passes only one request reached the peer.
  EXPECT_EQ(peer.Requests().size(), 1u);  // the cancelled item never asked

  // Cancelled while the server holds the answer back: the request ends now,
  // not at a time-out.
  auto hanging = Check(peer.Url("/stall/600000"), {600000, 600000});
  // Run blocks until the stall ends or a cancel arrives, so it runs on its own thread while this
  // thread cancels.
  std::thread run([&] { hanging->Run(); });
  // Waiting for the recorded request makes the cancel land while the request is in flight, not
  // before the connect.
  t::WaitForLines(peer.RequestsFile(), 1);
  hanging->Cancel();
  // join returns long before the 600 s time-outs only if the cancel ended the request.
  run.join();
  EXPECT_FALSE(hanging->Succeeded);
  EXPECT_FALSE(ShowsNewVersion(*hanging, CurrentVersionText));
}

// ---- Through the main window ----

class VersionWindow : public ::testing::Test {
 protected:
  // Start-up with InitStart off and both syslog listeners off, so only the version check reaches
  // the network.
  void SetUp() override {
    std::ofstream(folder_.path() / "conf" / "SysInit.ini")
        << "[System]\r\nInitStart=0\r\nSysLogUDPEnable=0\r\nSysLogTCPEnable=0\r\n";
  }
  // The variable is pointed back at kClosedMakerHost so a window built later never asks a peer
  // that this test has stopped.
  void TearDown() override { ::setenv("OSTREL_MAKER_HOST", test::kClosedMakerHost, 1); }

  // The variable is set before the window is built, so the check it queues goes to this peer.
  std::unique_ptr<TFormMenu> Window(const MakerPeer& peer) {
    ::setenv("OSTREL_MAKER_HOST", peer.Host().c_str(), 1);
    FormMenuOptions options;
    options.InitIntervalMs = 10;
    options.BindAddress = "127.0.0.1";
    return std::make_unique<TFormMenu>(seams_.Make(), options);
  }

  test::CollectorFolder folder_;
  test::SeamLog seams_;
};

TEST_F(VersionWindow, NewerVersionShowsTheEntryWhichOpensTheDownloadPage) {
  MakerPeer peer;
  peer.Reply(Products("<Ostrel><version>9.0.0</version></Ostrel>"));
  auto form = Window(peer);
  QAction* entry = Entry(*form);
  EXPECT_FALSE(entry->isVisible());
  int alarms_seen = 0;
  // Counts items that reach the alarm handler; the check must not go through it.
  form->OnAlarmDone = [&](concurrency::TZoTPWorkItem&) { ++alarms_seen; };
  // The entry turns visible only after the check has run and its result has been taken on the main
  // thread.
  ASSERT_TRUE(test::ServeUntil([&] { return entry->isVisible(); }));
  EXPECT_EQ(alarms_seen, 0);  // the check is no alarm: the lists never see it
  entry->trigger();
  // The seam records opened addresses instead of launching a browser, so the page requested is
  // compared exactly.
  EXPECT_EQ(seams_.urls, std::vector<std::string>{peer.Host() + "/download.php#ostrel"});
  form->Shutdown();
  // Nothing of the check went to the system log.
  for (const std::string& line : folder_.SystemLog()) {
    // ERR00004 is the line logged when queuing the check fails, as the raise test shows.
    EXPECT_EQ(line.find("ERR00004"), std::string::npos) << line;
  }
}

TEST_F(VersionWindow, SameVersionOrFailedCheckKeepsTheEntryHidden) {
  const std::string bodies[] = {
      Products("<Ostrel><version>" + std::string(CurrentVersionText) + "</version></Ostrel>"),
      "<html>not found</html>"};
  for (const std::string& body : bodies) {
    MakerPeer peer;
    peer.Reply(body);
    auto form = Window(peer);
    int reports = 0;
    // The handler bound by the window is kept and called from the wrapper, so the window still
    // takes the result while the test counts the taken ones.
    auto bound = form->OnVersionCheckDone;
    form->OnVersionCheckDone = [&](concurrency::TZoTPWorkItem& item) {
      const bool taken = bound(item);
      reports += taken ? 1 : 0;
      return taken;
    };
    // Waiting for the report instead of a fixed time proves the check ended before visibility is
    // judged.
    ASSERT_TRUE(test::ServeUntil([&] { return reports == 1; })) << body;
    EXPECT_FALSE(Entry(*form)->isVisible()) << body;
    form->Shutdown();
  }
}

TEST_F(VersionWindow, RaiseWhileQueuingIsLoggedAndNoCheckTakesPlace) {
  MakerPeer peer;
  peer.Reply(Products("<Ostrel><version>9.0.0</version></Ostrel>"));
  auto form = Window(peer);
  // Replacing the queuing hook with one that throws makes the error path run during start-up.
  form->OnQueueVersionCheck = [] { throw std::runtime_error("no HTTP client"); };
  const std::string line = "[ERROR] ERR00004 : Send version upgrade error.";
  auto logged = [&] {
    const std::vector<std::string> log = folder_.SystemLog();
    // Counts exact matches, so one logged line is told apart from a repeat.
    return std::count(log.begin(), log.end(), line);
  };
  ASSERT_TRUE(test::ServeUntil([&] { return logged() == 1; }));
  EXPECT_FALSE(form->InitPending());  // start-up went on
  // A check would have found the newer version by now.
  test::ServeFor(500);
  EXPECT_FALSE(Entry(*form)->isVisible());
  form->Shutdown();
  // Shutdown logs no second error line.
  EXPECT_EQ(logged(), 1);
  EXPECT_TRUE(peer.Requests().empty());
}

TEST_F(VersionWindow, ClosingDuringAHangingCheckReturnsWithoutWaitingForTheServer) {
  // The alias makes the version path stall, so the check hangs on its request.
  MakerPeer peer({"/version.php=/stall/600000"});
  auto form = Window(peer);
  // Time-outs far beyond the test's own limit: only the cancel can end it.
  BindVersionCheck(*form, {600000, 600000});
  int reports = 0;
  bool succeeded = true;
  auto bound = form->OnVersionCheckDone;
  form->OnVersionCheckDone = [&](concurrency::TZoTPWorkItem& item) {
    // Only the version-check item counts; other work items passing through the handler are
    // forwarded untouched.
    if (auto* check = dynamic_cast<ThreadURLVersionUpgrade*>(&item)) {
      ++reports;
      succeeded = check->Succeeded;
    }
    return bound(item);
  };
  // Waits until the request reached the peer and the pool is running exactly one item, so Shutdown
  // meets the check mid-request.
  ASSERT_TRUE(test::ServeUntil([&] {
    return !t::ReadLines(peer.RequestsFile()).empty() && form->Collector().Pool() != nullptr &&
           form->Collector().Pool()->ExecutingCount() == 1;
  }));
  // Shutdown returns only after the cancelled check reported, which the count below confirms.
  form->Shutdown();
  EXPECT_EQ(reports, 1);
  EXPECT_FALSE(succeeded);
  EXPECT_FALSE(Entry(*form)->isVisible());
}

}  // namespace
}  // namespace ostrel::manager
