// The options windows' logic without windows: the one integer reader that
// checks and conversion share, and the all-or-nothing publishing of Apply.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <stdexcept>

#include "foundation/settings.h"
#include "manager/options/field_checks.h"
#include "manager/options/integer_text.h"
#include "manager/options/settings_staging.h"
#include "tests/manager/manager_support.h"

namespace ostrel::manager::options {
namespace {

// Checks that the three readers agree on every text. ReadInt32's value, IsIntegerText being true
// exactly when there is a value, and ConvertInt32 either returning that value or throwing. For
// example, "0x1BB" reads as 1·256 + 11·16 + 11 = 443.
TEST(IntegerText, WhatPassesTheCheckIsWhatConverts) {
  struct Case {
    const char* text;
    std::optional<int32_t> value;
  } cases[] = {
      {"514", 514},
      {"-5", -5},
      {"+7", 7},
      {"0x1BB", 443},
      {"0X7fffffff", 2147483647},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"2147483648", {}},
      {"", {}},
      {" 5", {}},
      {"5 ", {}},
      {"1.5", {}},
      {"0x", {}},
      {"0x-1", {}},
      {"++1", {}},
      {"abc", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const QString text = QString::fromLatin1(c.text);
    EXPECT_EQ(ReadInt32(text), c.value);
    EXPECT_EQ(IsIntegerText(text), c.value.has_value());
    if (c.value) {
      EXPECT_EQ(ConvertInt32(text, "Port"), *c.value);
    } else {
      EXPECT_THROW(ConvertInt32(text, "Port"), FieldConversionError);
    }
  }
  // ConvertText refuses a carriage return but keeps leading and trailing blanks as they are.
  EXPECT_THROW(ConvertText(QStringLiteral("a\rb"), "URL"), FieldConversionError);
  EXPECT_EQ(ConvertText(QStringLiteral(" a b "), "URL"), " a b ");
}

// Checks run in list order and the first failure wins. Port 514 passes, then buffer 8191 passes
// kInteger but fails kAtLeast8192. So the message names the buffer, and focus goes to that check's
// explicit focus control rather than the buffer edit.
TEST(FieldChecks, TheFirstFailingCheckNamesItsFieldPageAndFocus) {
  QLineEdit port, buffer, path, focus;
  port.setText("514");
  buffer.setText("8191");
  path.setText("");
  const std::vector<FieldCheck> checks = {
      {&port, FieldTest::kInteger, "SysLog UDP Port", 1},
      {&buffer, FieldTest::kInteger, "SysLog UDP Buffer Size", 1},
      {&buffer, FieldTest::kAtLeast8192, "SysLog UDP Buffer Size", 1, -1, &focus},
      {&path, FieldTest::kNotEmpty, "SysLog File Backup Path", 3},
  };
  std::optional<FieldFailure> f = FirstFailure(checks);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->message, "SysLog UDP Buffer Size must be at least 8192KB.");
  EXPECT_EQ(f->focus, &focus);
  buffer.setText("8192");
  // With the buffer at 8192, the empty path fails next. Its page is 3, and with no explicit focus
  // the checked control itself gets focus.
  f = FirstFailure(checks);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->message, "SysLog File Backup Path field is empty.");
  EXPECT_EQ(f->page, 3);
  EXPECT_EQ(f->focus, &path);
  path.setText(" ");  // blanks count as text
  EXPECT_FALSE(FirstFailure(checks));
}

// When the staging function throws, nothing is published: the half-staged SmtpIP "half" never
// becomes visible. On success one snapshot is published with values clamped: SmtpTimeout 0 becomes
// 5000, SnmpVersion 9 becomes 3, and SysLogMessageIPType 0 is kept.
TEST(PublishStaged, PublishesOneClampedSnapshotOrNothing) {
  foundation::PublishSettings(foundation::Settings{});
  const foundation::SettingsSnapshot before = foundation::CurrentSettings();
  EXPECT_THROW(PublishStaged([](foundation::Settings& s) {
                 s.SmtpIP = "half";
                 throw FieldConversionError("'x' is not a valid integer value for SNPP Port");
               }),
               FieldConversionError);
  EXPECT_EQ(foundation::CurrentSettings(), before);
  EXPECT_EQ(foundation::CurrentSettings()->SmtpIP, "");

  PublishStaged([](foundation::Settings& s) {
    s.SmtpIP = "mail";
    s.SmtpTimeout = 0;
    s.SnmpVersion = 9;
    s.SysLogMessageIPType = 0;
  });
  const foundation::SettingsSnapshot after = foundation::CurrentSettings();
  EXPECT_NE(after, before);
  EXPECT_EQ(after->SmtpIP, "mail");
  EXPECT_EQ(after->SmtpTimeout, 5000);
  EXPECT_EQ(after->SnmpVersion, 3);
  EXPECT_EQ(after->SysLogMessageIPType, 0) << "0 is a real choice: the sender's address";
  // Restores defaults so later tests do not see "mail".
  foundation::PublishSettings(foundation::Settings{});
}

}  // namespace
}  // namespace ostrel::manager::options
