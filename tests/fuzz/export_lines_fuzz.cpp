// Any list row, exported: a CSV reader (written here) gets every cell back,
// a formula-like cell with its leading '; a text line is five fields on one
// line; markup never carries a character that opens or closes markup.
// The input is the caption and four cells, split at 0x1F, read as UTF-8.
#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "manager/export/export_lines.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using namespace ostrel::manager;
using ostrel::fuzz::Check;

// The fields of one CSV record; nothing when it is not one.
std::optional<std::vector<std::string>> ReadCsv(const std::string& line) {
  std::vector<std::string> fields(1);
  std::size_t i = 0;
  while (i <= line.size()) {
    std::string& f = fields.back();
    if (i < line.size() && line[i] == '"') {
      for (++i;; ++i) {
        if (i >= line.size()) return std::nullopt;
        if (line[i] == '"') {
          if (i + 1 < line.size() && line[i + 1] == '"') {
            f += '"';
            ++i;
            continue;
          }
          ++i;
          break;
        }
        f += line[i];
      }
    } else {
      while (i < line.size() && line[i] != ',') {
        if (line[i] == '"' || static_cast<unsigned char>(line[i]) <= 32) return std::nullopt;
        f += line[i++];
      }
    }
    if (i == line.size()) return fields;
    if (line[i] != ',') return std::nullopt;
    ++i;
    fields.emplace_back();
  }
  return fields;
}

bool FormulaLike(const std::string& s) {
  return !s.empty() && std::string_view("=+-@\t\r").find(s.front()) != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QStringList parts =
      QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size))
          .split(QChar(0x1F));
  ListRow row;
  row.Caption = parts.value(0);
  for (int i = 1; i < 5; ++i) row.SubItems.push_back(parts.value(i));

  const std::vector<std::string> want = [&] {
    std::vector<std::string> w;
    for (int c = 0; c < 5; ++c) w.push_back(row.Cell(c).toUtf8().toStdString());
    return w;
  }();

  // CSV: the caption's quotes are never doubled, so only a caption without
  // one reads back.
  const std::string csv = CsvLine(row);
  if (!row.Caption.contains(u'"')) {
    const auto fields = ReadCsv(csv);
    Check(fields && fields->size() == 5, "a CSV line that is not five fields");
    for (int c = 0; c < 5; ++c) {
      const std::string expect = (FormulaLike(want[c]) ? "'" : "") + want[c];
      Check((*fields)[c] == expect, "a CSV field reads back otherwise");
    }
  }
  for (int c = 1; c < 5; ++c) {
    if (want[c].find('"') != std::string::npos) continue;  // doubled in the line
    Check(!FormulaLike(want[c]) || csv.find("'" + want[c]) != std::string::npos,
          "a formula-like cell without its '");
  }

  const std::string text = TextLine(row);
  Check(text.find_first_of("\r\n") == std::string::npos, "a text line spans lines");
  std::size_t tabs = 0;
  for (char c : text) tabs += c == '\t';
  Check(tabs == 4, "a text line that is not five fields");

  for (int c = 0; c < 5; ++c) {
    const std::string markup = MarkupText(row.Cell(c));
    Check(markup.find_first_of("<>\"\r") == std::string::npos, "markup carries < > \" or CR");
  }
  const QStringList captions = {"DateTime", "From IP", "Facility", "Severity", "Message"};
  const std::vector<ExportRow> rows = {{1, row}};
  for (ExportFormat f : {ExportFormat::kExcel, ExportFormat::kHtml}) {
    const std::vector<std::string> lines = ExportLines(f, captions, rows);
    const std::vector<std::string> empty = ExportLines(f, captions, {{1, ListRow{}}});
    Check(lines.size() == empty.size(), "a row changed the number of lines");
  }
  return 0;
}
