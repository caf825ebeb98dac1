/*
 * Maps each ExportFormat to a row of a fixed table by the enumerator's value, so the table's order
 * must stay csv, Excel, text, HTML as in the enum.
 */
#include "manager/export/export_format.h"

#include <array>

#include "foundation/messages.h"

namespace ostrel::manager {
namespace {

const std::array<ExportFormatInfo, 4> kFormats = {{
    {"csv", ".csv", "CSV (*.csv)", foundation::kErr00504},
    {"Excel", ".xls", "Excel (XP or higher) XML File (*.xls)", foundation::kErr00509},
    {"text", ".txt", "TXT (*.txt)", foundation::kErr00505},
    {"HTML", ".html", "HTML (*.html)", foundation::kErr00506},
}};

QString Latin1(std::string_view s) {
  // A string_view need not end in a zero, so its size is passed explicitly.
  return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size()));
}

}  // namespace

const ExportFormatInfo& FormatInfo(ExportFormat format) {
  return kFormats[static_cast<std::size_t>(format)];
}

QString ExportDialogTitle(ExportFormat format) {
  return QStringLiteral("Please select exporting %1 file path.")
      .arg(Latin1(FormatInfo(format).KindWord));
}

QString WithExtension(const QString& path, ExportFormat format) {
  const QString extension = Latin1(FormatInfo(format).Extension);
  // For example "log.txt" in HTML becomes "log.txt.html", while "log.html" stays as it is.
  return path.endsWith(extension, Qt::CaseSensitive) ? path : path + extension;
}

}  // namespace ostrel::manager
