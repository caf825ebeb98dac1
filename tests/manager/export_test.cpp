// Exports of syslog rows: the four formats against golden files, real
// readers (xmllint, Python's csv module) on what is written, the extension
// rule, the writer's all-or-nothing replacement, and the menu items' steps
// through the window (selection order, dialog, status, error reports).
#include <signal.h>
#include <sys/resource.h>

#include <QItemSelectionModel>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMenu>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "foundation/settings.h"
#include "manager/export/export_format.h"
#include "manager/export/export_lines.h"
#include "manager/export/export_writer.h"
#include "manager/export/list_export.h"
#include "manager/lists/message_lists.h"
#include "tests/manager/window_fixture.h"
#include "tests/service/peers.h"

namespace ostrel::manager {
namespace {

using test::RunWithInput;
using test::ServeUntil;
using test::TempDir;

// The first caption heads the row caption column; the other four head the row's sub-items.
const QStringList kCaptions = {"DateTime", "From IP", "Facility", "Severity", "Message"};

// Rows at list indexes 0, 2 and 5 with the texts exports must survive: a
// comma, a double quote, TAB, CR LF, markup, an accented letter and a
// control byte.
std::vector<ExportRow> HostileRows() {
  // Each entry is a list index followed by a row made of a caption and four sub-items. The indexes
  // 0, 2 and 5 also place these rows in the window fixture.
  return {
      {0, {"2026-12-12 10:00:00", {"10.0.0.1", "User Level", "Notice", "hello world"}}},
      {2, {"2026-12-12 10:00:01", {"web,01", "Kernel", "Error", "say \"hi\",\tthen"}}},
      {5,
       {"2026-12-12 10:00:02",
        {"db01", "Mail System", "Warning",
         QString::fromUtf8("line1\r\nline2 <script>alert(1)</script> & caf\xc3\xa9 \x01 end")}}},
  };
}

// The file is read in binary so CR LF survives. A file that cannot be opened reads as an empty
// string.
std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// ExportLines returns lines without terminators, and the writer ends each one with CR LF. Joining
// them the same way makes the result comparable to a golden file.
std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\r\n";
  return out;
}

// OSTREL_TEST_SOURCE_DIR must be set in the environment for the golden files to be found.
std::filesystem::path Golden(const char* name) {
  return std::filesystem::path(std::getenv("OSTREL_TEST_SOURCE_DIR")) / "tests/manager/golden" /
         name;
}

struct FormatCase {
  ExportFormat format;
  const char* golden;
};
const FormatCase kFormats[] = {
    {ExportFormat::kCsv, "export.csv"},
    {ExportFormat::kExcel, "export.xls"},
    {ExportFormat::kText, "export.txt"},
    {ExportFormat::kHtml, "export.html"},
};

TEST(ExportLines, EachFormatMatchesItsGoldenFile) {
  for (const FormatCase& c : kFormats) {
    const std::string want = ReadFile(Golden(c.golden));
    // An empty read means the golden file is missing, which would otherwise make the comparison
    // meaningless.
    ASSERT_FALSE(want.empty()) << c.golden;
    EXPECT_EQ(Joined(ExportLines(c.format, kCaptions, HostileRows())), want) << c.golden;
  }
}

// A cell is quoted when it holds a space, comma, double quote or tab, and quotes inside it are
// doubled. The caption is always quoted. A lone surrogate comes out as the UTF-8 replacement
// character, EF BF BD.
TEST(ExportLines, CsvQuotesOnlyCellsThatNeedIt) {
  const std::pair<QString, std::string> cases[] = {
      {"word", "word"},
      {"two words", "\"two words\""},
      {"a,b", "\"a,b\""},
      {"say \"x\"", "\"say \"\"x\"\"\""},
      {"tab\there", "\"tab\there\""},
      {QString::fromUtf8("caf\xc3\xa9"), "caf\xc3\xa9"},
      {QString::fromUtf8("\xf0\x9f\x99\x82\xe2\x82\xac"), "\xf0\x9f\x99\x82\xe2\x82\xac"},
      {QString(QChar(0xDC00)) + "x", "\xef\xbf\xbdx"},
      {"", ""},
  };
  for (const auto& [cell, want] : cases) {
    // The case goes into the first sub-item, between the fixed caption "t" and three plain cells.
    const ListRow row{"t", {cell, "x", "y", "z"}};
    EXPECT_EQ(CsvLine(row), "\"t\"," + want + ",x,y,z") << cell.toStdString();
  }
}

// Cells a spreadsheet would run as a formula, and cells that would forge
// columns or rows of the text export.
TEST(ExportLines, HostileCellsStayTextInCsvAndOneFieldInText) {
  // In CSV, a cell starting with =, @, +, -, a tab or a CR gets a leading apostrophe and is then
  // quoted as usual. A leading space, or the same signs later in the cell, are left alone. In the
  // text export, each tab, CR and LF becomes one space, so "a\tb\r\nc\nd" gives "a b  c d".
  struct Case {
    QString cell;
    std::string csv;
    std::string text;
  };
  const Case cases[] = {
      {"=1+1", "'=1+1", "=1+1"},
      {"@SUM(A1)", "'@SUM(A1)", "@SUM(A1)"},
      {"=cmd|'/c calc'!A1", "\"'=cmd|'/c calc'!A1\"", "=cmd|'/c calc'!A1"},
      {"+1", "'+1", "+1"},
      {"-2+3", "'-2+3", "-2+3"},
      {"\t=1+1", "\"'\t=1+1\"", " =1+1"},
      {"\r=1+1", "\"'\r=1+1\"", " =1+1"},
      {"=\"a\"", "\"'=\"\"a\"\"\"", "=\"a\""},
      {"a=1", "a=1", "a=1"},
      {"1-2", "1-2", "1-2"},
      {" =1", "\" =1\"", " =1"},
      {"a\tb\r\nc\nd", "\"a\tb\r\nc\nd\"", "a b  c d"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    const ListRow row{"t", {c.cell, "x", "y", "z"}};
    EXPECT_EQ(CsvLine(row), "\"t\"," + c.csv + ",x,y,z") << c.cell.toStdString();
    EXPECT_EQ(TextLine(row), "t\t" + c.text + "\tx\ty\tz") << c.cell.toStdString();
    // A caption with only one sub-item is padded to five columns: ",x,,," in CSV and three
    // trailing tabs in text.
    const ListRow caption{c.cell, {"x"}};
    // The caption is always quoted, so the expected caption text is the CSV cell with its own
    // outer quotes removed.
    const std::string quoted = c.csv.starts_with('"') ? c.csv.substr(1, c.csv.size() - 2) : c.csv;
    if (c.cell.contains('"')) continue;  // the caption's quotes are never doubled
    EXPECT_EQ(CsvLine(caption), "\"" + quoted + "\",x,,,") << c.cell.toStdString();
    EXPECT_EQ(TextLine(caption), c.text + "\tx\t\t\t") << c.cell.toStdString();
  }
}

// &, <, > and the double quote become entities, while the apostrophe stays. CR becomes &#13;, but
// LF and tab stay. Control bytes, U+FFFE, U+FFFF and unpaired surrogates each become EF BF BD.
TEST(ExportLines, MarkupTextEscapesAndReplacesWhatXmlCannotCarry) {
  const std::pair<QString, std::string> cases[] = {
      {"a & b <c> \"d\" 'e'", "a &amp; b &lt;c&gt; &quot;d&quot; 'e'"},
      {"cr\rlf\ntab\t", "cr&#13;lf\ntab\t"},
      {QString::fromUtf8("nul\x01 bell\x07"), "nul\xef\xbf\xbd bell\xef\xbf\xbd"},
      {QString(QChar(0xFFFE)) + QChar(0xFFFF), "\xef\xbf\xbd\xef\xbf\xbd"},
      {QString::fromUtf8("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x99\x82"),
       "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x99\x82"},
      {QString(QChar(0xD800)) + "x" + QChar(0xDC00), "\xef\xbf\xbdx\xef\xbf\xbd"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(MarkupText(in), want) << in.toStdString();
}

// The match is exact and case-sensitive, so ".CSV" gets ".csv" appended. Only the end of the path
// counts, not a directory name, and ".htm" does not stand in for ".html".
TEST(ExportFormat, TheExtensionIsAppendedUnlessThePathEndsWithItExactly) {
  struct Case {
    const char* path;
    ExportFormat format;
    const char* want;
  };
  const Case cases[] = {
      {"/tmp/a", ExportFormat::kCsv, "/tmp/a.csv"},
      {"/tmp/a.csv", ExportFormat::kCsv, "/tmp/a.csv"},
      {"/tmp/a.CSV", ExportFormat::kCsv, "/tmp/a.CSV.csv"},
      {"/tmp/x.csv/a", ExportFormat::kCsv, "/tmp/x.csv/a.csv"},
      {"/tmp/a.xls", ExportFormat::kExcel, "/tmp/a.xls"},
      {"/tmp/a.xlsx", ExportFormat::kExcel, "/tmp/a.xlsx.xls"},
      {"/tmp/a.htm", ExportFormat::kHtml, "/tmp/a.htm.html"},
      {"/tmp/a.txt.bak", ExportFormat::kText, "/tmp/a.txt.bak.txt"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(WithExtension(c.path, c.format).toStdString(), c.want) << c.path;
}

// ---- Real readers ----

TEST(ExportReaders, XmllintReadsTheSpreadsheetAndTheHtmlWithTheHostileTextIntact) {
  TempDir dir;
  const auto xls = dir.path() / "rows.xls";
  const auto html = dir.path() / "rows.html";
  WriteLinesReplacing(xls.string(), ExportLines(ExportFormat::kExcel, kCaptions, HostileRows()));
  WriteLinesReplacing(html.string(), ExportLines(ExportFormat::kHtml, kCaptions, HostileRows()));
  // Exit code 0 from --noout means xmllint parsed the file as well-formed, as XML and as HTML
  // respectively.
  EXPECT_EQ(RunWithInput({"xmllint", "--noout", xls.string()}), 0);
  EXPECT_EQ(RunWithInput({"xmllint", "--html", "--noout", html.string()}), 0);

  // What a reader gets back out of the cells.
  auto xpath = [&](std::vector<std::string> argv) {
    const auto out = dir.path() / "xpath.out";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The child's standard output is sent to a file, so the XPath result can be read back
    // afterwards.
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawnp searches PATH for xmllint and passes the test's environment to it.
    EXPECT_EQ(::posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    int status = -1;
    // waitpid is retried after a signal interruption, so the exit status checked below is always
    // the child's.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << argv[2];
    std::string text = ReadFile(out);
    if (!text.empty() && text.back() == '\n') text.pop_back();  // xmllint ends with one
    return text;
  };
  // The control byte comes back as the replacement character, and everything else, CR LF and the
  // markup included, comes back as it was given.
  const std::string want =
      "line1\r\nline2 <script>alert(1)</script> & caf\xc3\xa9 \xef\xbf\xbd end";
  // Going by these expectations, in the spreadsheet the From IP value is the first Cell of its Row
  // and the message is the fourth. Row 1 is the header, so Row 4 is the third data row.
  EXPECT_EQ(xpath({"xmllint", "--xpath",
                   "string(//*[local-name()='Row'][4]/*[local-name()='Cell'][4])", xls.string()}),
            want);
  EXPECT_EQ(xpath({"xmllint", "--xpath",
                   "string(//*[local-name()='Row'][3]/*[local-name()='Cell'][1])", xls.string()}),
            "web,01");
  EXPECT_EQ(xpath({"xmllint", "--html", "--xpath", "string(//tr[4]/td[5])", html.string()}), want);
  // A count of zero script elements shows that the markup in the message was escaped rather than
  // parsed.
  EXPECT_EQ(xpath({"xmllint", "--html", "--xpath", "count(//script)", html.string()}), "0");
}

TEST(ExportReaders, PythonsCsvModuleReadsBackTheOriginalFields) {
  TempDir dir;
  const auto csv = dir.path() / "rows.csv";
  WriteLinesReplacing(csv.string(), ExportLines(ExportFormat::kCsv, kCaptions, HostileRows()));
  QJsonArray rows;
  for (const ExportRow& r : HostileRows()) {
    // The expected JSON lists the caption first and then the sub-items. Since the file must equal
    // it, the CSV has no header line.
    QJsonArray fields{r.Row.Caption};
    for (const QString& s : r.Row.SubItems) fields.push_back(s);
    rows.push_back(fields);
  }
  const auto want = dir.path() / "want.json";
  std::ofstream(want, std::ios::binary) << QJsonDocument(rows).toJson().toStdString();
  const std::string check =
      "import csv, json, sys\n"
      "got = list(csv.reader(open(sys.argv[1], newline='', encoding='utf-8')))\n"
      "want = json.load(open(sys.argv[2], encoding='utf-8'))\n"
      "print(got if got != want else 'same')\n"
      "sys.exit(0 if got == want else 1)\n";
  // The script prints the parsed rows when they differ, so the test output shows the mismatch.
  EXPECT_EQ(RunWithInput({"python3", "-c", check, csv.string(), want.string()}), 0);
}

TEST(ExportReaders, OneHostileMessageStaysOneRowOfFiveFieldsInTheTextExport) {
  TempDir dir;
  const auto txt = dir.path() / "rows.txt";
  std::vector<ExportRow> rows = HostileRows();
  // This message carries tabs, CR LF, a lone CR and a final LF, which together could fake a sixth
  // field or a new row.
  rows.push_back({6,
                  {"2026-12-12 10:00:03",
                   {"h", "User Level", "Notice", "a\tforged\r\n2026\tx\ty\tz\tw\rlast\n"}}});
  WriteLinesReplacing(txt.string(), ExportLines(ExportFormat::kText, kCaptions, rows));
  const std::string check =
      "import sys\n"
      "data = open(sys.argv[1], 'rb').read()\n"
      "lines = data.split(b'\\r\\n')\n"
      "assert lines.pop() == b'', data\n"
      "shape = [len(l.split(b'\\t')) for l in lines]\n"
      "print(shape)\n"
      "sys.exit(0 if shape == [5] * int(sys.argv[2]) and b'\\n' not in b''.join(lines) else 1)\n";
  // Each line must split into exactly five fields, and the line count must equal the row count, so
  // the text export also has no header line.
  EXPECT_EQ(RunWithInput({"python3", "-c", check, txt.string(), std::to_string(rows.size())}), 0);
}

// ---- The writer ----

TEST(ExportWriter, ReplacesAFileWholeAndLeavesNothingBehind) {
  TempDir dir;
  const auto path = dir.path() / "out.txt";
  std::ofstream(path) << "an older and longer file than the new one\n";
  WriteLinesReplacing(path.string(), {"a", "b\tc"});
  // The old, longer file leaves no leftover tail behind the new content.
  EXPECT_EQ(ReadFile(path), "a\r\nb\tc\r\n");
  WriteLinesReplacing(path.string(), {});
  EXPECT_EQ(ReadFile(path), "");
  // Exactly one directory entry remains, so the writer leaves no temporary file behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(ExportWriter, AFailureRaisesAndNeverLeavesAHalfFileInPlaceOfAGoodOne) {
  TempDir dir;
  // The missing parent folder is not created; the call throws instead.
  EXPECT_THROW(WriteLinesReplacing((dir.path() / "missing" / "out.csv").string(), {"x"}),
               std::runtime_error);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing"));

  // A disk that fills up: writes beyond 4 KiB fail.
  const auto path = dir.path() / "good.csv";
  std::ofstream(path) << "good\r\n";
  std::vector<std::string> lines(2000, std::string(100, 'x'));
  // The soft file-size limit is set to 4096 bytes, while the write needs 2000 × 100 bytes plus
  // line ends.
  rlimit former{};
  ::getrlimit(RLIMIT_FSIZE, &former);
  // SIGXFSZ is ignored, so an oversized write fails with "File too large" instead of ending the
  // test process.
  auto* former_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit small = former;
  small.rlim_cur = 4096;
  ::setrlimit(RLIMIT_FSIZE, &small);
  // The old limit and handler are restored before any expectation runs, so later writes in the
  // test process are not limited.
  std::string reason;
  try {
    WriteLinesReplacing(path.string(), lines);
  } catch (const std::runtime_error& e) {
    reason = e.what();
  }
  ::setrlimit(RLIMIT_FSIZE, &former);
  ::signal(SIGXFSZ, former_handler);
  EXPECT_NE(reason.find("File too large"), std::string::npos) << reason;
  // The old file is intact and nothing else is left next to it.
  EXPECT_EQ(ReadFile(path), "good\r\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// ---- The menu items, through the window ----

class ExportThroughWindow : public ::testing::Test {
 protected:
  ExportThroughWindow() : w(test::NotListening()) {}
  // Rows are added from 6 down to 0, each on top, so row i ends up at list index i and the hostile
  // rows sit at 0, 2 and 5.
  void SetUp() override {
    ASSERT_TRUE(w.started);
    // Rows 0 to 6 from the top; 0, 2 and 5 hold the hostile rows.
    std::vector<ExportRow> hostile = HostileRows();
    std::vector<ListRow> rows(7);
    for (int i = 0; i < 7; ++i)
      rows[static_cast<std::size_t>(i)] = {
          QStringLiteral("2026-12-12 09:00:0%1").arg(i),
          {"h", "Kernel", "Debug", QStringLiteral("other %1").arg(i)}};
    for (const ExportRow& r : hostile) rows[static_cast<std::size_t>(r.ListIndex)] = r.Row;
    for (int i = 6; i >= 0; --i)
      lists().SysLogRows().AddRowOnTop(rows[static_cast<std::size_t>(i)], 0);
  }
  TMessageLists& lists() { return w.form().Lists(); }
  // Any earlier selection is cleared first. Each index then selects its whole row, in the order
  // given.
  void Select(std::initializer_list<int> rows) {
    auto* selection = w.ui().TntListViewLog->selectionModel();
    selection->clearSelection();
    for (int r : rows)
      selection->select(lists().SysLogRows().index(r, 0),
                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
  // The action is looked up by object name in the list's context menu.
  QAction* Item(const char* name) {
    return lists().TntPopupMessage().findChild<QAction*>(QString::fromLatin1(name));
  }
  // The status text is read from the window's first status bar panel.
  std::string Status() {
    return w.form().findChild<QLabel*>(QStringLiteral("StatusBarPanel0"))->text().toStdString();
  }

  test::WindowUnderTest w;
  TempDir out;
};

TEST_F(ExportThroughWindow, SelectedRowsGoOutInListOrderWithTheDialogAndStatusOfTheFormat) {
  struct Case {
    const char* item;
    ExportFormat format;
    const char* golden;
    const char* title;
    const char* filter;
  };
  const Case cases[] = {
      {"ExportToCSV", ExportFormat::kCsv, "export.csv", "Please select exporting csv file path.",
       "CSV (*.csv)"},
      {"ExportToExcel", ExportFormat::kExcel, "export.xls",
       "Please select exporting Excel file path.", "Excel (XP or higher) XML File (*.xls)"},
      {"ExportToText", ExportFormat::kText, "export.txt", "Please select exporting text file path.",
       "TXT (*.txt)"},
      {"ExportToHTML", ExportFormat::kHtml, "export.html",
       "Please select exporting HTML file path.", "HTML (*.html)"},
  };
  // Selected in another order than the list's.
  Select({5, 0, 2});
  // The golden files list the rows in order 0, 2, 5, so the selection order 5, 0, 2 does not carry
  // through to the file.
  for (const Case& c : cases) {
    w.log.files.clear();
    w.form().ShowStatus("");
    const auto chosen = out.path() / "rows";  // no extension typed
    // A file already exists under the final name, and the match with the golden file shows it is
    // replaced.
    std::ofstream(chosen.string() + std::string(FormatInfo(c.format).Extension)) << "old";
    w.log.file_chooser->answer = chosen.string();
    w.log.file_chooser->last_start.clear();
    Item(c.item)->trigger();
    // Each dialog is recorded as "save", then its title, then its filter, and exactly one dialog
    // opens per item.
    EXPECT_EQ(w.log.files,
              std::vector<std::string>{std::string("save ") + c.title + " " + c.filter});
    // The dialog opens in the log folder.
    EXPECT_EQ(w.log.file_chooser->last_start, (w.folder.path() / "log").string() + "/") << c.item;
    EXPECT_EQ(ReadFile(chosen.string() + std::string(FormatInfo(c.format).Extension)),
              ReadFile(Golden(c.golden)))
        << c.item;
    EXPECT_EQ(Status(), "Export data completed successfully.");
  }
  // No message box opens in any of the four cases.
  EXPECT_TRUE(w.log.boxes.empty());
}

TEST_F(ExportThroughWindow, NoSelectionSaysSoWithoutADialogAndACancelWritesNothing) {
  // With nothing selected, only an information box appears and no dialog opens.
  Item("ExportToCSV")->trigger();
  EXPECT_TRUE(w.log.files.empty());
  EXPECT_EQ(w.log.boxes, (std::vector<test::Box>{{BoxKind::kInformation, kExportNothingSelected}}));
  w.log.boxes.clear();
  Select({1});
  w.form().ShowStatus("before");
  // An empty answer means the dialog is cancelled. The dialog is still recorded, but the status,
  // the message boxes and the folder stay unchanged.
  w.log.file_chooser->answer.reset();
  Item("ExportToHTML")->trigger();
  EXPECT_EQ(w.log.files.size(), 1u);
  EXPECT_EQ(Status(), "before");
  EXPECT_TRUE(w.log.boxes.empty());
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out.path()), {}), 0);
}

// Rows arrive while the context menu is open and the cap takes the selected
// ones: the item picked then writes the rows the menu opened on. A menu
// opened on no selection says so.
TEST_F(ExportThroughWindow, TheMenuWritesTheRowsSelectedAsItOpenedAlsoWhenTheyLeftTheList) {
  QMenu& context = lists().TntPopupMessage();
  auto* export_to = context.findChild<QMenu*>(QStringLiteral("ExportTo"));
  ASSERT_NE(export_to, nullptr);
  // Each pick opens the menu for real, adds rows while it is open, and then chooses the item with
  // the keyboard. This goes through the menu's own handling instead of QAction::trigger.
  const auto pick = [&](const char* item) {
    context.popup(QPoint(0, 0));
    ASSERT_TRUE(ServeUntil([&] { return context.isVisible(); }));
    // Meanwhile the next rows come in: the two selected at the bottom go.
    for (int i = 0; i < 3; ++i)
      lists().SysLogRows().AddRowOnTop(
          {QStringLiteral("2026-12-12 09:01:0%1").arg(i), {"n", "Kernel", "Debug", "newer"}}, 7);
    // With three rows added on top, rows 4 and 6 would move to indexes 7 and 9. An empty selection
    // here shows they have left the list.
    ASSERT_FALSE(w.ui().TntListViewLog->selectionModel()->hasSelection());
    // The Right key opens the ExportTo submenu from its active entry, and Return then triggers the
    // item made active inside it.
    context.setActiveAction(export_to->menuAction());
    QTest::keyClick(&context, Qt::Key_Right);
    ASSERT_TRUE(ServeUntil([&] { return export_to->isVisible(); }));
    export_to->setActiveAction(Item(item));
    QTest::keyClick(export_to, Qt::Key_Return);
    ASSERT_TRUE(ServeUntil([&] { return !context.isVisible(); }));
  };
  Select({4, 6});
  const auto chosen = out.path() / "rows.csv";
  w.log.file_chooser->answer = chosen.string();
  pick("ExportToCSV");
  // The file holds rows 4 and 6, the ones selected when the menu opened, even though they are gone
  // from the list. The caption and the message are quoted because they contain spaces.
  EXPECT_EQ(ReadFile(chosen),
            "\"2026-12-12 09:00:04\",h,Kernel,Debug,\"other 4\"\r\n"
            "\"2026-12-12 09:00:06\",h,Kernel,Debug,\"other 6\"\r\n");
  EXPECT_EQ(Status(), "Export data completed successfully.");
  EXPECT_TRUE(w.log.boxes.empty());

  // Nothing selected as the menu opens: one line says so, no dialog.
  w.log.files.clear();
  // The first pick cleared the selection by pushing those rows out, so this menu opens on nothing
  // selected.
  pick("ExportToHTML");
  EXPECT_TRUE(w.log.files.empty());
  EXPECT_EQ(w.log.boxes, (std::vector<test::Box>{{BoxKind::kInformation, kExportNothingSelected}}));
}

TEST_F(ExportThroughWindow, AFailureIsReportedWithTheFormatsTextInABoxAndTheLog) {
  const std::pair<const char*, const char*> cases[] = {
      {"ExportToCSV", "ERR00504 : Cannot export csv file. : "},
      {"ExportToExcel", "ERR00509 : Cannot export excel file. : "},
      {"ExportToText", "ERR00505 : Cannot export txt file. : "},
      {"ExportToHTML", "ERR00506 : Cannot export html file. : "},
  };
  Select({3});
  // The chosen folder does not exist, so every format fails while writing its file.
  w.log.file_chooser->answer = (out.path() / "no such folder" / "rows").string();
  for (auto [item, text] : cases) {
    w.log.boxes.clear();
    w.form().ShowStatus("before");
    Item(item)->trigger();
    ASSERT_EQ(w.log.boxes.size(), 1u) << item;
    EXPECT_EQ(w.log.boxes[0].kind, BoxKind::kError);
    // The box text starts with the format's own error code and message, and ends with the system's
    // error text.
    EXPECT_EQ(w.log.boxes[0].text.rfind(text, 0), 0u) << w.log.boxes[0].text;
    EXPECT_NE(w.log.boxes[0].text.find("No such file or directory"), std::string::npos);
    const auto log = w.folder.SystemLog();
    ASSERT_FALSE(log.empty());
    // The same text is written to the system log with an "[ERROR] " prefix, while the status bar
    // keeps its earlier text.
    EXPECT_EQ(log.back(), "[ERROR] " + w.log.boxes[0].text);
    EXPECT_EQ(Status(), "before");
  }
}

}  // namespace
}  // namespace ostrel::manager
