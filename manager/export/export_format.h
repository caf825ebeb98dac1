// The four export formats of the syslog list and what each one's dialog and
// report use: the kind word of the dialog title, the extension, the dialog
// filter (Qt's form) and the numbered error text.
//
// WithExtension appends the format's extension unless the path already ends
// with it, compared case-sensitively (so "a.CSV" becomes "a.CSV.csv").
#pragma once

#include <QString>
#include <string_view>

namespace ostrel::manager {

enum class ExportFormat { kCsv, kExcel, kText, kHtml };

struct ExportFormatInfo {
  std::string_view KindWord;
  std::string_view Extension;
  std::string_view Filter;
  std::string_view ErrorText;
};

const ExportFormatInfo& FormatInfo(ExportFormat format);

// "Please select exporting <kind word> file path."
QString ExportDialogTitle(ExportFormat format);

QString WithExtension(const QString& path, ExportFormat format);

}  // namespace ostrel::manager
