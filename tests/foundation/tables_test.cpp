/*
 * Checks the fixed lookup tables and small text helpers against literal expectations. It covers
 * facility, severity and level-tag names in both directions, colour names, the alarm-method and
 * local-host lists, and numbered messages, along with the HTTP-prefix, SMS-URL and predicate
 * helpers. The name lookups are case-sensitive and fall back to a default on any name they do not
 * know.
 */
#include <gtest/gtest.h>

#include <string>

#include "foundation/code_tables.h"
#include "foundation/messages.h"
#include "foundation/text_helpers.h"
#include "syslog/facility.h"

namespace ostrel::foundation {
namespace {

using namespace ostrel::syslog;

TEST(CodeTables, FacilityNamesFollowTheWireCodes) {
  EXPECT_EQ(FacilityName(sfUUCP), "UUCP");
  EXPECT_EQ(FacilityName(sfClockDaemonOne), "Clock Daemon One");
  EXPECT_EQ(FacilityName(sfKernel), "Kernel");
  EXPECT_EQ(FacilityName(sfSysLogInternal), "Syslogd");
  EXPECT_EQ(FacilityName(sfLocalUseSeven), "Local Use Seven");
  // The table agrees with the parser's own code map for every value.
  for (int v = 0; v < 24; ++v) {
    const auto f = static_cast<TIdSyslogFacility>(v);
    EXPECT_EQ(FacilityName(f), FacilityNames[FacilityToCode(f)]) << v;
    EXPECT_EQ(FacilityFromName(FacilityName(f)), v);
  }
  EXPECT_EQ(FacilityFromName("UUCP"), sfUUCP);
  EXPECT_EQ(FacilityFromName("Clock Daemon One"), sfClockDaemonOne);
  // Lookup is case-sensitive: a lower-case or empty name falls back to sfKernel.
  EXPECT_EQ(FacilityFromName("uucp"), sfKernel);
  EXPECT_EQ(FacilityFromName(""), sfKernel);
}

TEST(CodeTables, Severities) {
  const char* names[] = {"Emergency", "Alert",  "Critical",      "Error",
                         "Warning",   "Notice", "Informational", "Debug"};
  for (int v = 0; v < 8; ++v) {
    EXPECT_EQ(SeverityName(static_cast<TIdSyslogSeverity>(v)), names[v]);
    EXPECT_EQ(SeverityFromName(names[v]), v);
  }
  // A name not matched exactly, here in lower case, gives slEmergency.
  EXPECT_EQ(SeverityFromName("debug"), slEmergency);
}

TEST(CodeTables, LevelTags) {
  const char* tags[] = {"",        "[DEBUG]",    "[INFO]",  "[NOTICE]",    "[WARMING]",
                        "[ERROR]", "[CRITICAL]", "[ALERT]", "[EMERGENCY]", ""};
  // Levels outside 1 to 8, including 0, 9 and -1, give an empty tag.
  for (int level = 0; level <= 9; ++level) EXPECT_EQ(LevelTag(level), tags[level]) << level;
  EXPECT_EQ(LevelTag(-1), "");
}

TEST(CodeTables, ColoursChannelsAndLocalNames) {
  struct Case {
    const char* name;
    Color color;
  } cases[] = {{"Black", {0, 0, 0}},      {"Maroon", {128, 0, 0}},   {"Green", {0, 128, 0}},
               {"Olive", {128, 128, 0}},  {"Navy", {0, 0, 128}},     {"Purple", {128, 0, 128}},
               {"Teal", {0, 128, 128}},   {"Gray", {128, 128, 128}}, {"Red", {255, 0, 0}},
               {"Yellow", {255, 255, 0}}, {"Aqua", {0, 255, 255}},   {"red", {0, 0, 0}},
               {"Fuchsia", {0, 0, 0}}};
  // Unknown names, including "red" in lower case and "Fuchsia", give black.
  for (const Case& c : cases) EXPECT_EQ(ColorFromName(c.name), c.color) << c.name;
  EXPECT_EQ(AlarmMethodNames[2], "SMS by HTTP");
  EXPECT_EQ(AlarmMethodNames[5], "SNPP");
  EXPECT_EQ(LocalHostNames[0], "localhost");
  EXPECT_EQ(LocalHostNames[1], "127.0.0.1");
  EXPECT_EQ(ListRowColor, (Color{183, 183, 255}));
}

TEST(Messages, NumberedTexts) {
  EXPECT_EQ(kErr00402, "ERR00402 : Creating thread error.");
  // WithDetail appends the detail after " : ".
  EXPECT_EQ(WithDetail(kErr00203, "disk full"),
            "ERR00203 : System init file not found. : disk full");
}

TEST(TextHelpers, HttpPrefixes) {
  struct Case {
    const char* text;
    const char* stripped;
    const char* added;
  } cases[] = {
      {"", "", ""},
      {"HtTp://gw.example/x", "gw.example/x", "HtTp://gw.example/x"},
      {"gw.example", "gw.example", "http://gw.example"},
      {"https://gw", "https://gw", "http://https://gw"},
      {"a http://b http://c", "a b http://c", "http://a http://b http://c"},
      {"http:/", "http:/", "http://http:/"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StripHttpPrefix(c.text), c.stripped) << c.text;
    EXPECT_EQ(AddHttpPrefix(c.text), c.added) << c.text;
  }
}

TEST(TextHelpers, FillSmsUrl) {
  EXPECT_EQ(FillSmsUrl("", "123", "hi"), "");
  // The number and message are trimmed of blanks and control characters at both ends, and every
  // $MSISDN and $MESSAGE is replaced; the placeholders must be upper case.
  EXPECT_EQ(
      FillSmsUrl("http://gw/?to=$MSISDN&t=$MESSAGE&r=$MESSAGE", " \t+49123\r\n", "\x01hi there "),
      "http://gw/?to=+49123&t=hi there&r=hi there");
  EXPECT_EQ(FillSmsUrl("http://gw/plain", "1", "m"), "http://gw/plain");
  EXPECT_EQ(FillSmsUrl("to=$msisdn", "1", "m"), "to=$msisdn");
  // Replacement runs in order: a number holding "$MESSAGE" is filled in too.
  EXPECT_EQ(FillSmsUrl("$MSISDN", "$MESSAGE", "m"), "m");
}

TEST(TextHelpers, SmallPredicates) {
  EXPECT_TRUE(HasGt("a>b"));
  EXPECT_FALSE(HasGt("a<b"));
  struct Case {
    const char* text;
    bool integer;
  } ints[] = {{"12", true},   {"-12", true},  {"0x1F", true},        {"", false},
              {"1.5", false}, {"abc", false}, {"99999999999", false}};
  // IsInteger takes a sign and a 0x hex form, but rejects a value beyond the 32-bit range.
  for (const Case& c : ints) EXPECT_EQ(IsInteger(c.text), c.integer) << c.text;
  // ColonPrefix prepends a colon only when the text holds one and does not already start with it.
  EXPECT_EQ(ColonPrefix("no colon"), "no colon");
  EXPECT_EQ(ColonPrefix(":first"), ":first");
  EXPECT_EQ(ColonPrefix("a:b"), ":a:b");
  EXPECT_EQ(ColonPrefix(""), "");
}

TEST(TextHelpers, ColonPrefixInPlaceMatchesTheCopy) {
  // The last sample has its colon mid-text, so the in-place form must also insert at the front.
  for (const char* text : {"no colon", ":first", "a:b", "", "host Kernel Emergency note: full"}) {
    std::string in_place = text;
    ColonPrefixInPlace(in_place);
    EXPECT_EQ(in_place, ColonPrefix(text)) << text;
  }
}

}  // namespace
}  // namespace ostrel::foundation
