/*
 * Turns list rows into the UTF-8 lines of the four export formats. ExportLines chooses a builder
 * by format: CSV and text give exactly one line per row and no caption line, while SpreadsheetML
 * and HTML add fixed header and footer lines around a caption row. Text is encoded either by
 * Append, which copies a whole string, or by ForEachCodePoint with AppendCodePoint where each
 * character needs its own handling (CSV quote doubling, markup escaping). A surrogate without its
 * partner always comes out as U+FFFD.
 */
#include "manager/export/export_lines.h"

#include "manager/common/build_info.h"

namespace ostrel::manager {
namespace {

constexpr char kMakerTitle[] = "Varnek Ostrel - Syslog collector with alarm channels";
constexpr char kMakerAuthor[] = "Varnek";
constexpr char kMakerCopyright[] = "Copyright (C) Varnek. All rights reserved.";

void AppendCodePoint(std::string& out, char32_t c) {
  // UTF-8 by range: 1 byte below 0x80, 2 below 0x800, 3 below 0x10000, else 4. U+00E9 gives 0xC0 |
  // 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Calls each(code point) for the text; an unpaired surrogate comes as itself.
template <typename Each>
void ForEachCodePoint(QStringView text, Each&& each) {
  const char16_t* p = text.utf16();
  const qsizetype n = text.size();
  for (qsizetype i = 0; i < n; ++i) {
    const char16_t u = p[i];
    // A high surrogate followed by a low one is one character, e.g. D83D DE00 gives U+1F600, and
    // both units are consumed.
    if (QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(p[i + 1])) {
      each(QChar::surrogateToUcs4(u, p[i + 1]));
      ++i;
    } else {
      each(static_cast<char32_t>(u));
    }
  }
}

// The text as UTF-8 (an unpaired surrogate as U+FFFD), in one pass
// straight into the string's room.
void Append(std::string& out, QStringView text) {
  const std::size_t start = out.size();
  // Room of 3 bytes per UTF-16 unit is enough: one unit encodes to at most 3 bytes and a pair of
  // units to 4. "é€" gets 6 bytes of room, uses 5, and the last resize trims the rest.
  out.resize(start + static_cast<std::size_t>(text.size()) * 3);
  char* w = out.data() + start;
  const char16_t* p = text.utf16();
  const qsizetype n = text.size();
  for (qsizetype i = 0; i < n; ++i) {
    char32_t c = p[i];
    if (c < 0x80) {
      *w++ = static_cast<char>(c);
      continue;
    }
    if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(p[i + 1])) {
      c = QChar::surrogateToUcs4(p[i], p[i + 1]);
      ++i;
    } else if (QChar::isSurrogate(c)) {
      c = 0xFFFD;
    }
    // Each branch writes the lead and middle bytes; the last continuation byte after the branches
    // is common to the 2, 3 and 4 byte forms.
    if (c < 0x800) {
      *w++ = static_cast<char>(0xC0 | (c >> 6));
    } else if (c < 0x10000) {
      *w++ = static_cast<char>(0xE0 | (c >> 12));
      *w++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    } else {  // two UTF-16 units in, four bytes out: within the room
      *w++ = static_cast<char>(0xF0 | (c >> 18));
      *w++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      *w++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    }
    *w++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  out.resize(static_cast<std::size_t>(w - out.data()));
}

bool CsvNeedsQuotes(const QString& cell) {
  for (QChar c : cell) {
    // Code 32 or lower covers space, TAB, CR and LF, so "a b" is quoted.
    if (c.unicode() <= 32 || c == u'"' || c == u',') return true;
  }
  return false;
}

// A spreadsheet takes a cell that starts with one of these as a formula
// (TAB and CR may precede one); a leading ' makes it read text.
bool CsvLooksLikeFormula(const QString& cell) {
  if (cell.isEmpty()) return false;
  switch (cell.front().unicode()) {
    case u'=':
    case u'+':
    case u'-':
    case u'@':
    case u'\t':
    case u'\r':
      return true;
    default:
      return false;
  }
}

void AppendCsvCell(std::string& out, const QString& cell) {
  // The guard apostrophe goes inside the quotes when the cell is quoted: -1,2 is written as
  // "'-1,2" and =A1 as '=A1.
  const bool guard = CsvLooksLikeFormula(cell);
  if (!CsvNeedsQuotes(cell)) {
    if (guard) out += '\'';
    Append(out, cell);
    return;
  }
  out += '"';
  if (guard) out += '\'';
  // Quoted cells go character by character so each double quote can be doubled: say "hi" becomes
  // "say ""hi""".
  ForEachCodePoint(cell, [&out](char32_t c) {
    if (c == u'"') out += '"';  // doubled
    AppendCodePoint(out, QChar::isSurrogate(c) ? char32_t{0xFFFD} : c);
  });
  out += '"';
}

bool XmlAllowed(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

void AppendExcelCell(std::string& out, const QString& text) {
  // Every cell is typed String, so a spreadsheet takes numbers and dates as the text shown in the
  // list.
  out += "<Cell><Data ss:Type=\"String\">";
  AppendMarkupText(out, text);
  out += "</Data></Cell>";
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

// A cell of the text export is one field: TAB, CR and LF inside it become
// blanks so it cannot forge a column or a row.
void AppendTextCell(std::string& out, const QString& cell) {
  const std::size_t start = out.size();
  Append(out, cell);
  // Replacing bytes after encoding is enough because TAB, CR and LF bytes never occur inside a
  // multi-byte UTF-8 sequence, whose bytes are all 0x80 or higher.
  for (std::size_t i = start; i < out.size(); ++i) {
    if (out[i] == '\t' || out[i] == '\r' || out[i] == '\n') out[i] = ' ';
  }
}

void AppendHtmlCell(std::string& out, const QString& text) {
  out += "<td>";
  AppendMarkupText(out, text);
  out += "</td>";
}

}  // namespace

void AppendMarkupText(std::string& out, QStringView text) {
  ForEachCodePoint(text, [&out](char32_t c) {
    switch (c) {
      case u'&':
        out += "&amp;";
        return;
      case u'<':
        out += "&lt;";
        return;
      case u'>':
        out += "&gt;";
        return;
      case u'"':
        out += "&quot;";
        return;
      case u'\r':
        out += "&#13;";
        return;
      default:
        AppendCodePoint(out, XmlAllowed(c) ? c : char32_t{0xFFFD});
    }
  });
}

std::string MarkupText(QStringView text) {
  std::string out;
  AppendMarkupText(out, text);
  return out;
}

std::string CsvLine(const ListRow& row) {
  // The caption is always enclosed in quotes and gets the same formula guard as the cells; Cell(1)
  // to Cell(4) follow. Caption x with cells a, b, c d, e gives "x",a,b,"c d",e.
  std::string line = "\"";
  if (CsvLooksLikeFormula(row.Caption)) line += '\'';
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
  AppendTextCell(line, row.Caption);
  for (int i = 0; i < 4; ++i) {
    line += '\t';
    AppendTextCell(line, row.Cell(i + 1));
  }
  return line;
}

std::vector<std::string> ExcelLines(const QStringList& captions,
                                    const std::vector<ExportRow>& rows) {
  std::vector<std::string> lines;
  // Four lines besides the rows: the preamble, the column line, the caption row and the footer.
  lines.reserve(rows.size() + 4);
  lines.push_back(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
      "<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\""
      "  xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\""
      "  xmlns:x=\"urn:schemas-microsoft-com:office:excel\""
      "  xmlns:html=\"http://www.w3.org/TR/REC-html40\">"
      "<Worksheet ss:Name=\"Table1\"><Table>");
  std::string columns;
  // captions[0] is left out: with captions A to E the columns get ss:Index 1 to 4 and the caption
  // row holds B to E; with fewer than two captions the column line stays empty and the caption row
  // has no cells.
  for (qsizetype n = 1; n < captions.size(); ++n) {
    columns +=
        "<Column ss:Index=\"" + std::to_string(n) + "\" ss:AutoFitWidth=\"0\" ss:Width=\"100\"/>";
  }
  lines.push_back(std::move(columns));
  std::string header = "<Row>";
  for (qsizetype n = 1; n < captions.size(); ++n) AppendExcelCell(header, captions[n]);
  header += "</Row>";
  lines.push_back(std::move(header));
  for (const ExportRow& r : rows) {
    std::string line = "<Row>";
    // Each row takes Cell(1) to Cell(4), matching the captions from index 1.
    for (int i = 0; i < 4; ++i) AppendExcelCell(line, r.Row.Cell(i + 1));
    line += "</Row>";
    lines.push_back(std::move(line));
  }
  lines.push_back("</Table></Worksheet></Workbook>");
  return lines;
}

std::vector<std::string> HtmlLines(const QStringList& captions,
                                   const std::vector<ExportRow>& rows) {
  std::vector<std::string> lines;
  // Five lines besides the rows: header, table start, caption cells, table end, footer; the
  // caption row opens on one line and its cells close it on the next.
  lines.reserve(rows.size() + 5);
  lines.push_back(HtmlHeader());
  lines.push_back("<table><tr class=\"fieldheader\">");
  std::string header;
  for (const QString& caption : captions) AppendHtmlCell(header, caption);
  header += "</tr>";
  lines.push_back(std::move(header));
  for (const ExportRow& r : rows) {
    // ListIndex 3 gives row_odd, 0 and 2 row_even; unlike SpreadsheetML, each row has all five
    // cells Cell(0) to Cell(4) and the caption row every caption.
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
  // Reached only for a value outside the four enumerators; the result is then no lines.
  return {};
}

}  // namespace ostrel::manager
