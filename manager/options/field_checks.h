// The field checks of the options windows, as tables.
//
// A window lists its checks in the order they run; FirstFailure returns the
// first that fails with its message, the page (and sub-page) to select and
// the control to focus, or nothing when all pass. Fields are QLineEdit or
// QPlainTextEdit controls; texts are tested as they stand (blanks count).
#pragma once

#include <QString>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace ostrel::manager::options {

enum class FieldTest {
  kNotEmpty,     // "%s field is empty."
  kInteger,      // "%s is invalid integer or empty."
  kAtLeast8192,  // "%s must be at least 8192KB."
  kPort,         // "%s must be from 1 to 65535." (after kInteger)
  kLocalPort,    // "%s must be from 0 to 65535." (after kInteger; 0: the system chooses)
  kEmail,        // "%s is invalid e-mail address." (no "@")
};

struct FieldCheck {
  QWidget* field;
  FieldTest test;
  std::string name;
  int page;
  int sub_page = -1;         // -1: the page has no sub-page for it
  QWidget* focus = nullptr;  // nullptr: the field itself
};

struct FieldFailure {
  std::string message;
  int page;
  int sub_page;
  QWidget* focus;
};

// The text of a line edit or a multi-line text box.
QString FieldText(const QWidget& field);

// The message of a failed test with the field's name in place of %s.
std::string FailureMessage(FieldTest test, const std::string& name);

std::optional<FieldFailure> FirstFailure(const std::vector<FieldCheck>& checks);

}  // namespace ostrel::manager::options
