/*
 * Checks how a caught exception becomes the text of a connection alarm. ConnectionFailureDetail
 * picks a fixed text for some exact exception classes and otherwise trims blanks and CR LF from
 * what(); each expected detail ends with ']'. ConnectionFailureText puts host, port and channel in
 * front of that detail, inside brackets. The file also checks that EIdSocketError keeps its number
 * and that UrlEncodeValue encodes byte by byte.
 */
#include "platform/inet/connection_failure.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "platform/inet/inet_errors.h"
#include "platform/inet/url_encode.h"

namespace ostrel::platform {
namespace {

// A socket error of a derived class is compared by exact class, so it is no
// socket error for the detail.
class DerivedSocketError : public EIdSocketError {
 public:
  // Its code is 10061, which maps to the ERR10003 text on a plain EIdSocketError; this class must
  // instead get its own trimmed what().
  DerivedSocketError() : EIdSocketError(10061, "  derived refusal \r\n") {}
};

// make builds each exception on the heap, so classes of every kind sit in one vector and are
// handed on as std::exception.
struct DetailCase {
  std::function<std::unique_ptr<std::exception>()> make;
  std::string detail;
};

TEST(ConnectionFailureTest, DetailIsChosenByExactClass) {
  std::vector<DetailCase> cases = {
      {[] { return std::make_unique<EIdHostRequired>(); }, "ERR10001 Host/IP required]"},
      {[] { return std::make_unique<EIdPortRequired>(); }, "ERR10002 Port required]"},
      {[] { return std::make_unique<EIdSocketError>(10061); }, "ERR10003 Invalid Host/IP]"},
      {[] { return std::make_unique<EIdSocketError>(10004); },
       "Socket Error # 10004 Interrupted system call.]"},
      {[] { return std::make_unique<EIdConnectTimeout>(); }, "ERR10004 Invalid Port]"},
      {[] { return std::make_unique<DerivedSocketError>(); }, "derived refusal]"},
      {[] { return std::make_unique<EIdReadTimeout>(); }, "Read timed out.]"},
      {[] { return std::make_unique<EIdHTTPProtocolException>(404, "HTTP/1.1 404 Not Found"); },
       "HTTP/1.1 404 Not Found]"},
      {[] { return std::make_unique<std::runtime_error>("\t boom \r\n"); }, "boom]"},
  };
  for (const DetailCase& c : cases) {
    std::unique_ptr<std::exception> e = c.make();
    // Passed as the base std::exception, so the detail must follow the object's dynamic class; the
    // streamed detail names the failing case.
    EXPECT_EQ(ConnectionFailureDetail(*e), c.detail) << c.detail;
  }
}

// The host goes in as given, even a whole URL or an empty string, and a reply error's text is
// trimmed like the rest.
TEST(ConnectionFailureTest, WholeTextNamesHostPortAndChannel) {
  EXPECT_EQ(ConnectionFailureText("mail.example", 25, "SMTP", EIdSocketError(10061)),
            "[mail.example:25 SMTP Alarm Connection Error:ERR10003 Invalid Host/IP]");
  EXPECT_EQ(ConnectionFailureText("http://gw/x?a=1", 80, "HTTP", EIdConnectTimeout()),
            "[http://gw/x?a=1:80 HTTP Alarm Connection Error:ERR10004 Invalid Port]");
  EXPECT_EQ(ConnectionFailureText("", 7777, "SNPP", EIdReplyRFCError(421, " Too busy ")),
            "[:7777 SNPP Alarm Connection Error:Too busy]");
}

TEST(ConnectionFailureTest, SocketErrorCarriesWindowsNumber) {
  EIdSocketError e(10061);
  EXPECT_EQ(e.LastError(), 10061);
  EXPECT_NE(std::string(e.what()).find("10061"), std::string::npos);
}

// In these cases a space becomes '+' and every other byte outside letters and digits, even - _ .
// ~, becomes uppercase %XX. Bytes go one by one whether or not they form UTF-8, and empty stays
// empty.
TEST(UrlEncodeValueTest, EncodesByteByByte) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"+61 400", "%2B61+400"},
      {"Hi there!", "Hi+there%21"},
      {"a&b=c", "a%26b%3Dc"},
      {"x\r\ny", "x%0D%0Ay"},
      {"caf\xC3\xA9", "caf%C3%A9"},
      {"\xE9t\xE9", "%E9t%E9"},
      {"AZaz09-_.~", "AZaz09%2D%5F%2E%7E"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(UrlEncodeValue(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace ostrel::platform
