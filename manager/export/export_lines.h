// The lines of the four export formats, built in memory from list rows.
// Pure functions; each line is UTF-8 without its line end (the writer ends
// every line with CR LF).
//
// CSV: per row the caption in double quotes (never doubled), a comma, then
// the four sub-items joined by commas; a sub-item holding a character of
// code 32 or lower, a double quote or a comma is enclosed in double quotes
// with inner double quotes doubled, any other is written as it is. A cell
// or caption that starts with = + - @ TAB or CR gets a leading ' so that a
// spreadsheet reads it as text, never as a formula.
// Text: the caption and each sub-item after one TAB; TAB, CR and LF inside
// a cell become blanks, so one cell can forge neither a column nor a row.
// SpreadsheetML ("Excel"): header, four column definitions, the captions of
// columns 1 to 4 as a row, one row per list row without the DateTime
// column, footer. HTML: header with the style rules, a caption row, one
// row per list row whose class follows the row's index in the list
// (row_odd / row_even), footer.
// In SpreadsheetML and HTML every caption and cell goes through MarkupText.
#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>
#include <string>
#include <vector>

#include "manager/common/list_row.h"
#include "manager/export/export_format.h"

namespace ostrel::manager {

struct ExportRow {
  int ListIndex = 0;  // the row's place in the list (HTML row classes)
  ListRow Row;
};

// Markup-safe UTF-8: & < > " as entities, CR as a character reference (so
// a reader keeps it), characters XML 1.0 cannot carry (other C0 controls,
// U+FFFE, U+FFFF, unpaired surrogates) replaced by U+FFFD.
std::string MarkupText(QStringView text);
void AppendMarkupText(std::string& out, QStringView text);

std::string CsvLine(const ListRow& row);
std::string TextLine(const ListRow& row);
std::vector<std::string> ExcelLines(const QStringList& captions,
                                    const std::vector<ExportRow>& rows);
std::vector<std::string> HtmlLines(const QStringList& captions, const std::vector<ExportRow>& rows);

std::vector<std::string> ExportLines(ExportFormat format, const QStringList& captions,
                                     const std::vector<ExportRow>& rows);

}  // namespace ostrel::manager
