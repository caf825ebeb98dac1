/*
 * Tests SplitSysLogText, which cuts the first message off received stream text in front of the
 * next priority header, and IsPriorityHeaderAt, which decides what counts as such a header.
 * OneCall checks single calls. SplitAll replays the receiver loop, feeding each rest back in until
 * the call returns false.
 */
#include "syslog/split_text.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace ostrel::syslog {
namespace {

// Calls SplitSysLogText until it returns false, as the TCP receiver does.
std::vector<std::string> SplitAll(std::string text) {
  std::vector<std::string> pieces;
  std::string first, rest;
  while (SplitSysLogText(text, first, rest)) {
    pieces.push_back(first);
    text = rest;
  }
  // After the final false return both outputs must be empty, so a false return clears them and
  // leaves nothing stale.
  EXPECT_TRUE(first.empty());
  EXPECT_TRUE(rest.empty());
  return pieces;
}

TEST(SplitSysLogText, OneCall) {
  struct Case {
    std::string text;
    bool result;
    std::string first;
    std::string rest;
  };
  // A single line end directly before a header, or at the very end, is dropped from the piece;
  // "\r\n" loses only its "\n" and leaves the "\r". One leading line end is skipped. Text before
  // the first header, such as "x" or a lone "<", comes back as its own piece.
  const Case cases[] = {
      {"", false, "", ""},
      {"<13>one<14>two", true, "<13>one", "<14>two"},
      {"<1>a<191>b<7>c", true, "<1>a", "<191>b<7>c"},
      {"<13>only one", true, "<13>only one", ""},
      {"<13>one\n<14>two\n", true, "<13>one", "<14>two\n"},
      {"<13>one\r\n", true, "<13>one\r", ""},
      {std::string("<13>one\0", 8), true, "<13>one", ""},
      {"x<13>one<14>two", true, "x", "<13>one<14>two"},
      {"\n<13>one", true, "<13>one", ""},
      {"\n", false, "", ""},
      // Only "<" + 1..3 digits + ">" starts a message.
      {"<13>a <b> c<14>d", true, "<13>a <b> c", "<14>d"},
      {"<13>x<1234>y", true, "<13>x<1234>y", ""},
      {"<13>x<>y", true, "<13>x<>y", ""},
      {"<13>if a<5 and b>3", true, "<13>if a<5 and b>3", ""},
      {"<13>a<5>b", true, "<13>a", "<5>b"},
      {"<13>tail <12", true, "<13>tail <12", ""},
      {"no priority at all", true, "no priority at all", ""},
      {"<<13>x", true, "<", "<13>x"},
  };
  for (const Case& c : cases) {
    // Both outputs start as "stale", so each case proves the call overwrites them, including when
    // it returns false.
    std::string first = "stale", rest = "stale";
    EXPECT_EQ(SplitSysLogText(c.text, first, rest), c.result) << c.text;
    EXPECT_EQ(first, c.first) << c.text;
    EXPECT_EQ(rest, c.rest) << c.text;
  }
}

TEST(SplitSysLogText, ReceiverLoopKeepsEveryMessageInOrder) {
  EXPECT_EQ(SplitAll("<13>a\n<14>b\n<15>c\n"),
            (std::vector<std::string>{"<13>a", "<14>b", "<15>c"}));
  EXPECT_EQ(SplitAll("tail of last read\n<13>next"),
            (std::vector<std::string>{"tail of last read", "<13>next"}));
  EXPECT_EQ(SplitAll("<13>x < y\r<14>z"), (std::vector<std::string>{"<13>x < y", "<14>z"}));
  EXPECT_EQ(SplitAll(""), std::vector<std::string>{});
}

TEST(IsPriorityHeaderAt, Table) {
  // Any one to three digits count, even 999, which is above the highest real PRI. An offset past
  // the end gives false rather than reading out of range.
  EXPECT_TRUE(IsPriorityHeaderAt("<0>", 0));
  EXPECT_TRUE(IsPriorityHeaderAt("<999>", 0));
  EXPECT_TRUE(IsPriorityHeaderAt("ab<12>", 2));
  EXPECT_FALSE(IsPriorityHeaderAt("<1234>", 0));
  EXPECT_FALSE(IsPriorityHeaderAt("<>", 0));
  EXPECT_FALSE(IsPriorityHeaderAt("<1", 0));
  EXPECT_FALSE(IsPriorityHeaderAt("<1 >", 0));
  EXPECT_FALSE(IsPriorityHeaderAt("<1>", 1));
  EXPECT_FALSE(IsPriorityHeaderAt("<1>", 9));
}

}  // namespace
}  // namespace ostrel::syslog
