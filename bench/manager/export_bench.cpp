// Export of 100,000 syslog rows in each format: building the lines and
// writing the file whole, best of three, side by side with CSV.
#include <stdlib.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "manager/export/export_lines.h"
#include "manager/export/export_writer.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace ostrel::manager;

// Rows built once and reused by every format and round, so only line building and file writing are
// timed.
constexpr int kRows = 100000;

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList captions = {"DateTime", "From IP", "Facility", "Severity", "Message"};
  std::vector<ExportRow> rows;
  rows.reserve(kRows);
  for (int i = 0; i < kRows; ++i) {
    // The timestamp takes minutes from i / 60 % 60 and seconds from i % 60, zero-padded to two
    // digits: i = 3725 gives "10:02:05". The message text holds &, <, >, double quotes and a
    // comma, characters that CSV and HTML conventionally quote or escape.
    rows.push_back(
        {i,
         {QStringLiteral("2026-12-12 10:%1:%2")
              .arg(i / 60 % 60, 2, 10, QChar('0'))
              .arg(i % 60, 2, 10, QChar('0')),
          {QStringLiteral("192.0.2.%1").arg(i % 250), "Local Use Zero", "Informational",
           QStringLiteral("app[%1]: GET /index.html?a=1&b=<2> \"ok\", 4096 bytes").arg(i)}}});
  }
  // mkdtemp rewrites the trailing XXXXXX of this buffer in place and creates the directory, so
  // tmpl must be a writable string that outlives the call.
  std::string tmpl = (std::filesystem::temp_directory_path() / "ostrel-export-XXXXXX").string();
  const std::filesystem::path dir = ::mkdtemp(tmpl.data());

  struct Format {
    const char* name;
    ExportFormat format;
    const char* file;
  };
  // CSV must stay first: csv_total is set on its row, and every later row divides its total by it,
  // so CSV itself prints 1.00.
  const Format formats[] = {{"CSV", ExportFormat::kCsv, "rows.csv"},
                            {"Excel", ExportFormat::kExcel, "rows.xls"},
                            {"Text", ExportFormat::kText, "rows.txt"},
                            {"HTML", ExportFormat::kHtml, "rows.html"}};
  std::printf("Export of %d rows (build lines + write whole file), best of 3\n", kRows);
  std::printf("%-8s %10s %10s %10s %10s %10s\n", "format", "build ms", "write ms", "total ms", "MB",
              "x CSV");
  double csv_total = 0;
  for (const Format& f : formats) {
    // Starting at 1e9 lets the first round's times become the minimum.
    double best_build = 1e9, best_write = 1e9;
    std::uintmax_t size = 0;
    // Build and write keep their minima separately, so the best build and the best write may come
    // from different rounds.
    for (int round = 0; round < 3; ++round) {
      const auto t0 = Clock::now();
      const std::vector<std::string> lines = ExportLines(f.format, captions, rows);
      const auto t1 = Clock::now();
      WriteLinesReplacing((dir / f.file).string(), lines);
      const auto t2 = Clock::now();
      best_build = std::min(best_build, std::chrono::duration<double, std::milli>(t1 - t0).count());
      best_write = std::min(best_write, std::chrono::duration<double, std::milli>(t2 - t1).count());
      // Every round writes the same lines to the same path, so the size from the last round stands
      // for all three.
      size = std::filesystem::file_size(dir / f.file);
    }
    const double total = best_build + best_write;
    if (f.format == ExportFormat::kCsv) csv_total = total;
    std::printf("%-8s %10.1f %10.1f %10.1f %10.1f %10.2f\n", f.name, best_build, best_write, total,
                size / 1e6, total / csv_total);
  }
  // The whole temporary directory goes, with every file the rounds wrote.
  std::filesystem::remove_all(dir);
  return 0;
}
