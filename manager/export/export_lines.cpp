#include "manager/export/export_lines.h"

#include "manager/app/build_info.h"

namespace ostrel::manager {
namespace {

constexpr char kMakerTitle[] = "Varnek Ostrel - Syslog collector with alarm channels";
constexpr char kMakerAuthor[] = "Varnek";
constexpr char kMakerCopyright[] = "Copyright (C) Varnek. All rights reserved.";

void Append(std::string& out, const QString& text) { out += text.toUtf8().toStdString(); }

bool CsvNeedsQuotes(const QString& cell) {
  for (QChar c : cell) {
    if (c.unicode() <= 32 || c == u'"' || c == u',') return true;
  }
  return false;
}

void AppendCsvCell(std::string& out, const QString& cell) {
  if (!CsvNeedsQuotes(cell)) {
    Append(out, cell);
    return;
  }
  QString quoted = cell;
  quoted.replace(u'"', QStringLiteral("\"\""));
  out += '"';
  Append(out, quoted);
  out += '"';
}

bool XmlAllowed(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

std::string ExcelCell(const QString& text) {
  std::string cell = "<Cell><Data ss:Type=\"String\">";
  Append(cell, MarkupText(text));
  cell += "</Data></Cell>";
  return cell;
}

std::string HtmlHeader() {
  std::string h = "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>";
  h += kMakerTitle;
  h += "</title><meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\">";
  h += std::string("<meta name=\"author\" content=\"") + kMakerAuthor + "\">";
  h += std::string("<meta name=\"copyright\" content=\"") + kMakerCopyright + "\">";
  h += std::string("<link rel=\"Shortcut Icon\" href=\"http://") + kBuildMakerHost +
       "/favicon.ico\">";
  h += "<style type=\"text/css\"><!--";
  h += "body { font-family: Verdana, Arial, Helvetica, Verdana, sans-serif; text-align: left; "
       "color: #000000; margin: 0px; padding: 0px; font-size: 11px; voice-family: \"\\\"}\\\"\"; "
       "voice-family: inherit; }";
  h += "table { width: \"100%\"; border: \"0\"; font-size: 11px; cellpadding: \"3\"; "
       "cellspacing: \"1\"; border: #000000 0px solid; }";
  h += ".tableheader { background-color: #333333; color: #FFFFFF; }";
  h += ".fieldheader { background-color: #A6A6A6; }";
  h += ".row_odd { background-color: #FFFFFF; }";
  h += ".row_even { background-color: #e5e5e5; }";
  h += ".txt_copyright { font-size: 9px; color: #ff0000; font-weight: bold; }";
  h += "--></style></head><body>";
  return h;
}

void AppendHtmlCell(std::string& out, const QString& text) {
  out += "<td>";
  Append(out, MarkupText(text));
  out += "</td>";
}

}  // namespace

QString MarkupText(const QString& text) {
  QString out;
  out.reserve(text.size());
  const char16_t* p = reinterpret_cast<const char16_t*>(text.utf16());
  const qsizetype n = text.size();
  for (qsizetype i = 0; i < n; ++i) {
    char32_t c = p[i];
    if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(p[i + 1])) {
      out.append(QChar(p[i])).append(QChar(p[i + 1]));
      ++i;
      continue;
    }
    if (QChar::isSurrogate(c) || !XmlAllowed(c)) {
      out.append(QChar(0xFFFD));
      continue;
    }
    switch (c) {
      case u'&':
        out.append(QLatin1StringView("&amp;"));
        break;
      case u'<':
        out.append(QLatin1StringView("&lt;"));
        break;
      case u'>':
        out.append(QLatin1StringView("&gt;"));
        break;
      case u'"':
        out.append(QLatin1StringView("&quot;"));
        break;
      case u'\r':
        out.append(QLatin1StringView("&#13;"));
        break;
      default:
        out.append(QChar(static_cast<char16_t>(c)));
    }
  }
  return out;
}

std::string CsvLine(const ListRow& row) {
  std::string line = "\"";
  Append(line, row.Caption);
  line += "\",";
  for (int i = 0; i < 4; ++i) {
    if (i > 0) line += ',';
    AppendCsvCell(line, row.Cell(i + 1));
  }
  return line;
}

std::string TextLine(const ListRow& row) {
  std::string line;
  Append(line, row.Caption);
  for (int i = 0; i < 4; ++i) {
    line += '\t';
    Append(line, row.Cell(i + 1));
  }
  return line;
}

std::vector<std::string> ExcelLines(const QStringList& captions,
                                    const std::vector<ExportRow>& rows) {
  std::vector<std::string> lines;
  lines.reserve(rows.size() + 4);
  lines.push_back(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
      "<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\""
      "  xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\""
      "  xmlns:x=\"urn:schemas-microsoft-com:office:excel\""
      "  xmlns:html=\"http://www.w3.org/TR/REC-html40\">"
      "<Worksheet ss:Name=\"Table1\"><Table>");
  std::string columns;
  for (qsizetype n = 1; n < captions.size(); ++n) {
    columns +=
        "<Column ss:Index=\"" + std::to_string(n) + "\" ss:AutoFitWidth=\"0\" ss:Width=\"100\"/>";
  }
  lines.push_back(std::move(columns));
  std::string header = "<Row>";
  for (qsizetype n = 1; n < captions.size(); ++n) header += ExcelCell(captions[n]);
  header += "</Row>";
  lines.push_back(std::move(header));
  for (const ExportRow& r : rows) {
    std::string line = "<Row>";
    for (int i = 0; i < 4; ++i) line += ExcelCell(r.Row.Cell(i + 1));
    line += "</Row>";
    lines.push_back(std::move(line));
  }
  lines.push_back("</Table></Worksheet></Workbook>");
  return lines;
}

std::vector<std::string> HtmlLines(const QStringList& captions,
                                   const std::vector<ExportRow>& rows) {
  std::vector<std::string> lines;
  lines.reserve(rows.size() + 5);
  lines.push_back(HtmlHeader());
  lines.push_back("<table><tr class=\"fieldheader\">");
  std::string header;
  for (const QString& caption : captions) AppendHtmlCell(header, caption);
  header += "</tr>";
  lines.push_back(std::move(header));
  for (const ExportRow& r : rows) {
    std::string line = r.ListIndex % 2 == 1 ? "<tr class=row_odd>" : "<tr class=row_even>";
    for (int column = 0; column < 5; ++column) AppendHtmlCell(line, r.Row.Cell(column));
    line += "</tr>";
    lines.push_back(std::move(line));
  }
  lines.push_back("</table>");
  lines.push_back(
      std::string("<br><hr align=\"center\" noshade=\"noshade\" size=\"1\" width=\"100%\" />"
                  "<div align=\"right\"><span class=\"txt_copyright\">") +
      kMakerCopyright + "</span></div></body></html>");
  return lines;
}

std::vector<std::string> ExportLines(ExportFormat format, const QStringList& captions,
                                     const std::vector<ExportRow>& rows) {
  switch (format) {
    case ExportFormat::kCsv: {
      std::vector<std::string> lines;
      lines.reserve(rows.size());
      for (const ExportRow& r : rows) lines.push_back(CsvLine(r.Row));
      return lines;
    }
    case ExportFormat::kText: {
      std::vector<std::string> lines;
      lines.reserve(rows.size());
      for (const ExportRow& r : rows) lines.push_back(TextLine(r.Row));
      return lines;
    }
    case ExportFormat::kExcel:
      return ExcelLines(captions, rows);
    case ExportFormat::kHtml:
      return HtmlLines(captions, rows);
  }
  return {};
}

}  // namespace ostrel::manager
