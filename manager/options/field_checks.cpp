/*
 * Runs the options windows' field-check tables: FirstFailure reads each field's text, tests it
 * with Passes, and on the first failure builds the message with FailureMessage together with the
 * page, sub-page and focus target. The numeric tests all go through ReadInt32, so a text that is
 * no 32-bit integer fails every range test.
 */
#include "manager/options/field_checks.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <stdexcept>

#include "manager/options/integer_text.h"

namespace ostrel::manager::options {
namespace {

bool Passes(FieldTest test, const QString& text) {
  switch (test) {
    case FieldTest::kNotEmpty:
      return !text.isEmpty();
    case FieldTest::kInteger:
      return IsIntegerText(text);
    // 8192 itself passes; "8191" fails, and so does a text that does not parse.
    case FieldTest::kAtLeast8192: {
      const std::optional<int32_t> value = ReadInt32(text);
      return value && *value >= 8192;
    }
    // kPort refuses 0 while kLocalPort accepts it; both stop at 65535.
    case FieldTest::kPort: {
      const std::optional<int32_t> value = ReadInt32(text);
      return value && *value >= 1 && *value <= 65535;
    }
    case FieldTest::kLocalPort: {
      const std::optional<int32_t> value = ReadInt32(text);
      return value && *value >= 0 && *value <= 65535;
    }
    case FieldTest::kEmail:
      return text.contains(QLatin1Char('@'));
  }
  // Reached only for a value outside the enumerators.
  return false;
}

}  // namespace

QString FieldText(const QWidget& field) {
  if (const auto* edit = qobject_cast<const QLineEdit*>(&field)) return edit->text();
  if (const auto* memo = qobject_cast<const QPlainTextEdit*>(&field)) return memo->toPlainText();
  // Any other kind of widget throws instead of being tested as empty text.
  throw std::logic_error("FieldText: not a text field: " + field.objectName().toStdString());
}

std::string FailureMessage(FieldTest test, const std::string& name) {
  switch (test) {
    case FieldTest::kNotEmpty:
      return name + " field is empty.";
    case FieldTest::kInteger:
      return name + " is invalid integer or empty.";
    case FieldTest::kAtLeast8192:
      return name + " must be at least 8192KB.";
    case FieldTest::kPort:
      return name + " must be from 1 to 65535.";
    case FieldTest::kLocalPort:
      return name + " must be from 0 to 65535.";
    case FieldTest::kEmail:
      return name + " is invalid e-mail address.";
  }
  // A value outside the enumerators gets the bare name.
  return name;
}

std::optional<FieldFailure> FirstFailure(const std::vector<FieldCheck>& checks) {
  for (const FieldCheck& c : checks) {
    if (Passes(c.test, FieldText(*c.field))) continue;
    QWidget* focus = c.focus ? c.focus : c.field;
    return FieldFailure{FailureMessage(c.test, c.name), c.page, c.sub_page, focus};
  }
  return std::nullopt;
}

}  // namespace ostrel::manager::options
