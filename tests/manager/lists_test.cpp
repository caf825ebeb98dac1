// The two list models on their own: the cap, sorting with the shared flags,
// the paint-time roles, the status update by ID, and how received bytes
// are read for the screen.
#include <QColor>
#include <QIcon>
#include <QImage>
#include <QItemSelectionModel>
#include <QLocale>
#include <QSignalSpy>
#include <algorithm>

#include "foundation/settings.h"
#include "manager/common/pictures.h"
#include "manager/lists/alarm_list_model.h"
#include "manager/lists/received_text.h"
#include "manager/lists/sort_flags.h"
#include "manager/lists/syslog_list_model.h"
#include "tests/manager/manager_support.h"
#include "tests/manager/qt_print.h"

namespace ostrel::manager {
namespace {

// Column 0 is the caption and SubItems hold From IP, Facility, Severity and Message as columns 1
// to 4.
ListRow LogRow(const QString& caption, const QString& facility = QStringLiteral("User Level"),
               const QString& severity = QStringLiteral("Notice"),
               const QString& text = QStringLiteral("text")) {
  return {caption, {QStringLiteral("10.0.0.1"), facility, severity, text}};
}

QStringList Captions(const TReportListModel& m) {
  QStringList out;
  for (int i = 0; i < m.Count(); ++i) out.push_back(m.Row(i).Caption);
  return out;
}

// Cell(column) gives the caption for column 0 and the subitem before it otherwise, so Column(m, 3)
// reads the Severity text.
QStringList Column(const TReportListModel& m, int column) {
  QStringList out;
  for (int i = 0; i < m.Count(); ++i) out.push_back(m.Row(i).Cell(column));
  return out;
}

// SortColumnDescending is one global array used by both list models, so it is cleared around each
// test; a flag left set would turn the first sort of the next test round.
class ListsTest : public ::testing::Test {
 protected:
  void SetUp() override { SortColumnDescending.fill(false); }
  void TearDown() override { SortColumnDescending.fill(false); }
};

// ---- The cap ----

struct CapCase {
  const char* name;
  int initial;  // rows r0.. added without a cap first (r<initial-1> on top)
  int cap;      // ShowLogItem for the new rows
  int added;    // rows n0.. added under the cap
  // Expected captions from the top row down.
  QStringList want;
};

TEST_F(ListsTest, EachInsertionTrimsAtMostOneRowSoAFullListKeepsItsLength) {
  // Trace "cap 3 when full": r0, r1, r2 give r2, r1, r0 from the top, and n0 under cap 3 pushes
  // out r0. In "cap lowered while full" each of the two new rows trims one bottom row, so five
  // rows stay five instead of falling to three.
  const CapCase cases[] = {
      {"no cap", 3, 0, 2, {"n1", "n0", "r2", "r1", "r0"}},
      {"cap 1 replaces each row", 0, 1, 3, {"n2"}},
      {"cap 1 over one row", 1, 1, 1, {"n0"}},
      {"cap 3 filling up", 2, 3, 3, {"n2", "n1", "n0"}},
      {"cap 3 when full", 3, 3, 1, {"n0", "r2", "r1"}},
      {"cap lowered while full keeps the length", 5, 3, 2, {"n1", "n0", "r4", "r3", "r2"}},
  };
  for (const CapCase& c : cases) {
    // Both ways of adding must leave the same list.
    for (bool one_batch : {true, false}) {
      TSysLogListModel m;
      for (int i = 0; i < c.initial; ++i) m.AddRowOnTop(LogRow(QStringLiteral("r%1").arg(i)), 0);
      int built = 0;
      // make counts its calls, so the test sees how many rows the batch path builds.
      auto make = [&](int i) {
        ++built;
        return LogRow(QStringLiteral("n%1").arg(i));
      };
      if (one_batch) {
        m.AddRowsOnTop(c.added, c.cap, make);
      } else {
        for (int i = 0; i < c.added; ++i) m.AddRowOnTop(make(i), c.cap);
      }
      EXPECT_EQ(Captions(m), c.want) << c.name << (one_batch ? " (one batch)" : " (one by one)");
      if (one_batch) {
        // Rows the cap would take at once are never built.
        const int kept_new = static_cast<int>(std::count_if(
            c.want.begin(), c.want.end(), [](const QString& s) { return s[0] == 'n'; }));
        // In "cap 1 replaces each row" three rows are added but only n2 stays, so make may run
        // once.
        EXPECT_EQ(built, kept_new) << c.name;
      }
    }
  }
}

struct TrimCase {
  const char* name;
  int rows;  // r0.. from the top
  int cap;
  int insertions;
  // TrimListView returns this count; the rows it removes make room for these new rows under the
  // cap.
  int kept;  // new rows that would stay
  QStringList want;
};

TEST_F(ListsTest, TrimListViewTakesBottomRowsInOneRemovalAndSaysWhichNewRowsStay) {
  // Trace "a batch filling up first": two rows, cap 4, five insertions; only four new rows can
  // stay, so both old rows go and 4 is returned. "above a lowered cap, still one row" trims one
  // row from five although the cap is two.
  const TrimCase cases[] = {
      {"no cap", 3, 0, 1, 1, {"r0", "r1", "r2"}},
      {"below the cap", 2, 3, 1, 1, {"r0", "r1"}},
      {"at the cap", 3, 3, 1, 1, {"r0", "r1"}},
      {"above a lowered cap, still one row", 5, 2, 1, 1, {"r0", "r1", "r2", "r3"}},
      {"empty list", 0, 1, 1, 1, {}},
      {"nothing to insert", 3, 1, 0, 0, {"r0", "r1", "r2"}},
      {"a batch on a full list", 5, 5, 3, 3, {"r0", "r1"}},
      {"a batch filling up first", 2, 4, 5, 4, {}},
      {"a batch beyond the list and the cap", 3, 3, 10, 3, {}},
      {"a batch without a cap", 2, 0, 4, 4, {"r0", "r1"}},
  };
  for (const TrimCase& c : cases) {
    TSysLogListModel m;
    // Adding from the highest index down leaves r0 on top, so captions read r0, r1, … from the
    // top.
    for (int i = c.rows - 1; i >= 0; --i) m.AddRowOnTop(LogRow(QStringLiteral("r%1").arg(i)), 0);
    // The spy starts after the list is filled, so it sees only the trim's removals.
    QSignalSpy removed(&m, &QAbstractItemModel::rowsRemoved);
    EXPECT_EQ(m.TrimListView(c.cap, c.insertions), c.kept) << c.name;
    EXPECT_EQ(Captions(m), c.want) << c.name;
    if (c.want.size() == c.rows) {
      EXPECT_EQ(removed.count(), 0) << c.name;
    } else {
      ASSERT_EQ(removed.count(), 1) << c.name;
      // rowsRemoved carries parent, first and last, so one signal must span from the first dropped
      // row to the old bottom row.
      EXPECT_EQ(removed[0][1].toInt(), c.want.size()) << c.name;
      EXPECT_EQ(removed[0][2].toInt(), c.rows - 1) << c.name;
    }
  }
}

TEST_F(ListsTest, ABatchReachesTheViewsAsOneRemovalAndOneInsertion) {
  TSysLogListModel m;
  for (int i = 0; i < 10; ++i) m.AddRowOnTop(LogRow(QStringLiteral("r%1").arg(i)), 0);
  QSignalSpy removed(&m, &QAbstractItemModel::rowsRemoved);
  QSignalSpy inserted(&m, &QAbstractItemModel::rowsInserted);
  // Ten rows, cap 12, four new: two fit under the cap and the other two push out old rows 8 and 9;
  // the new rows take rows 0 to 3.
  m.AddRowsOnTop(4, 12, [](int i) { return LogRow(QStringLiteral("n%1").arg(i)); });
  ASSERT_EQ(removed.count(), 1);
  EXPECT_EQ(removed[0][1].toInt(), 8);  // two rows fill up to the cap
  EXPECT_EQ(removed[0][2].toInt(), 9);
  ASSERT_EQ(inserted.count(), 1);
  EXPECT_EQ(inserted[0][1].toInt(), 0);
  EXPECT_EQ(inserted[0][2].toInt(), 3);
  // Rows are built in index order and each goes on top, so n3 ends first.
  EXPECT_EQ(Captions(m).mid(0, 5), QStringList({"n3", "n2", "n1", "n0", "r9"}));
  EXPECT_EQ(m.Count(), 12);
}

// ---- Columns ----

TEST_F(ListsTest, EachListHasItsColumnCaptions) {
  const TSysLogListModel log;
  const TAlarmListModel alarms;
  const std::pair<const TReportListModel*, QStringList> cases[] = {
      {&log, {"DateTime", "From IP", "Facility", "Severity", "Message"}},
      {&alarms, {"ID", "DateTime", "Message", "Alarm Methods", "Alarm Persons", "Status"}},
  };
  for (const auto& [model, want] : cases) {
    QStringList got;
    for (int c = 0; c < model->columnCount(); ++c)
      got.push_back(model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString());
    EXPECT_EQ(got, want);
    // The list has no row headers.
    EXPECT_FALSE(model->headerData(0, Qt::Vertical, Qt::DisplayRole).isValid());
  }
}

// ---- Sorting ----

TEST_F(ListsTest, SortFlagsAreSharedByBothListsPerColumnIndex) {
  TSysLogListModel log;
  for (const char* s : {"Notice", "Alert", "Error"})
    log.AddRowOnTop(LogRow("t", "Kernel", QString::fromLatin1(s)), 0);
  TAlarmListModel alarms;
  for (const char* m : {"SNPP", "Email", "SysLog"})
    alarms.AddRowOnTop({"1", {"t", "x", QString::fromLatin1(m), "p", "Pending"}}, 0);

  // SortByColumn sorts by the direction the shared flag names for that index, then flips the flag.
  log.SortByColumn(3);  // "Severity": first click ascending
  EXPECT_EQ(Column(log, 3), QStringList({"Alert", "Error", "Notice"}));
  EXPECT_TRUE(SortColumnDescending[3]);
  alarms.SortByColumn(3);  // "Alarm Methods", index 3 of the other list: descending
  EXPECT_EQ(Column(alarms, 3), QStringList({"SysLog", "SNPP", "Email"}));
  EXPECT_FALSE(SortColumnDescending[3]);
  // The alarm list flipped flag 3 back to false, so this runs ascending again.
  log.SortByColumn(3);
  EXPECT_EQ(Column(log, 3), QStringList({"Alert", "Error", "Notice"}));
  log.SortByColumn(3);  // a second click on the same list alone turns it round
  EXPECT_EQ(Column(log, 3), QStringList({"Notice", "Error", "Alert"}));
  // Other columns keep their own flags.
  EXPECT_FALSE(SortColumnDescending[2]);
  // All captions are equal; only the flag flip on column 0 is checked.
  log.SortByColumn(0);
  EXPECT_EQ(Captions(log), QStringList({"t", "t", "t"}));
  EXPECT_TRUE(SortColumnDescending[0]);
}

TEST_F(ListsTest, AfterASortNewRowsGoOnTopAndTheCapTakesTheRowThatSortsLast) {
  TSysLogListModel m;
  for (const char* f : {"Mail System", "Kernel", "User Level"})
    m.AddRowOnTop(LogRow(QString::fromLatin1(f), QString::fromLatin1(f)), 0);
  m.SortByColumn(2);  // "Facility" ascending
  EXPECT_EQ(Column(m, 2), QStringList({"Kernel", "Mail System", "User Level"}));
  // With cap 3 the bottom row after the new top row is "User Level", the one that sorts last.
  m.AddRowOnTop(LogRow("new", "Clock Daemon One"), 3);
  EXPECT_EQ(Column(m, 2), QStringList({"Clock Daemon One", "Kernel", "Mail System"}));
}

// The model knows its last sort only while the rows still run that way.
TEST_F(ListsTest, ARowThatBreaksTheSortOrderEndsItOnce) {
  struct Case {
    const char* name;
    QStringList arriving;  // facilities, in arrival order, one batch
    bool still_sorted;
  };
  // Sorted by "Facility" ascending: Kernel, Mail System, User Level.
  const Case cases[] = {
      {"a row that sorts first", {"Clock Daemon One"}, true},
      {"a row equal to the top one", {"Kernel"}, true},
      {"a row that sorts later", {"User Level"}, false},
      {"a batch that comes in ascending order lands reversed",
       {"Clock Daemon One", "FTP Daemon"},
       false},
      {"a batch that comes in descending order", {"FTP Daemon", "Clock Daemon One"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case's sort flipped flag 2, so it is reset for each case.
    SortColumnDescending.fill(false);
    TSysLogListModel m;
    // These land as Kernel, User Level, Mail System from the top, so the sort really moves rows.
    for (const char* f : {"Mail System", "User Level", "Kernel"})
      m.AddRowOnTop(LogRow("t", QString::fromLatin1(f)), 0);
    m.SortByColumn(2);
    ASSERT_TRUE(m.Sorted().has_value());
    EXPECT_EQ(m.Sorted()->column, 2);
    EXPECT_FALSE(m.Sorted()->descending);
    QSignalSpy lost(&m, &TReportListModel::SortLost);
    // Each arriving row goes on top, so the last to arrive is first: "Clock Daemon One", "FTP
    // Daemon" ends with FTP Daemon above Clock Daemon One, which breaks ascending order.
    m.AddRowsOnTop(static_cast<int>(c.arriving.size()), 0,
                   [&](int i) { return LogRow("new", c.arriving[i]); });
    EXPECT_EQ(m.Sorted().has_value(), c.still_sorted);
    EXPECT_EQ(lost.count(), c.still_sorted ? 0 : 1);
    const QStringList facilities = Column(m, 2);
    EXPECT_EQ(std::is_sorted(facilities.begin(), facilities.end(),
                             [](const QString& a, const QString& b) {
                               // Text columns sort by the locale, as the time-stamp test shows, so
                               // order is checked with localeAwareCompare too.
                               return QString::localeAwareCompare(a, b) < 0;
                             }),
              c.still_sorted)
        << facilities.join(", ").toStdString();
    // In the cases still sorted this row breaks the order and gives the one signal; in the others
    // the sort is already lost and nothing more is said.
    m.AddRowOnTop(LogRow("later", "Local Use Seven"), 0);
    EXPECT_LE(lost.count(), 1) << "said once";
  }
}

// The direction is the one of the list's own sort, not what the shared flag
// says since; a changed cell of the sorted column counts too.
TEST_F(ListsTest, TheSortOrderHoldsItsOwnDirectionAndWatchesChangedCells) {
  TSysLogListModel log;
  for (const char* s : {"Notice", "Alert", "Error"})
    log.AddRowOnTop(LogRow("t", "Kernel", QString::fromLatin1(s)), 0);
  // Flag 3 now reads descending, yet the model keeps the ascending direction of this sort.
  log.SortByColumn(3);  // ascending: Alert, Error, Notice; the flag now says descending
  log.AddRowOnTop(LogRow("t", "Kernel", "Alert"), 0);
  EXPECT_TRUE(log.Sorted().has_value()) << "Alert on top still runs ascending";

  TAlarmListModel alarms;
  // The last row added is on top: Error, Pending, Sent, already ascending.
  for (const char* status : {"Sent", "Pending", "Error"})
    alarms.AddRowOnTop({"1", {"t", "x", "Email", "p", QString::fromLatin1(status)}}, 0);
  alarms.SortByColumn(5);  // "Status" ascending: Error, Pending, Sent
  QSignalSpy lost(&alarms, &TReportListModel::SortLost);
  // SetCell takes row, column and text; column 2 is Message.
  alarms.SetCell(1, 2, QStringLiteral("another text"));  // not the sorted column
  EXPECT_TRUE(alarms.Sorted().has_value());
  alarms.SetCell(1, 5, QStringLiteral("Error"));  // Error, Error, Sent: still in order
  EXPECT_TRUE(alarms.Sorted().has_value());
  alarms.SetCell(0, 5, QStringLiteral("Sent"));  // Sent, Error, Sent
  EXPECT_FALSE(alarms.Sorted().has_value());
  EXPECT_EQ(lost.count(), 1);
  // The first sort flipped flag 5 to true, so this sort runs descending.
  alarms.SortByColumn(5);
  EXPECT_TRUE(alarms.Sorted().has_value()) << "the next sort brings it back";
  EXPECT_TRUE(alarms.Sorted()->descending);
}

TEST_F(ListsTest, TimeStampsSortChronologicallyAndTextsByTheLocaleNotByBytes) {
  // The user's locale decides; an English one sorts words, not bytes.
  const QLocale former;
  // The default locale is process-wide; the former one is put back at the end.
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  TSysLogListModel m;
  for (const char* t : {"2026-12-12 10:00:05", "2025-01-31 23:59:59", "2026-12-12 09:59:59"})
    m.AddRowOnTop(LogRow(QString::fromLatin1(t)), 0);
  // These time stamps sort by time; the third row sorted in the middle is on the same day as the
  // last.
  m.SortByColumn(0);
  EXPECT_EQ(Captions(m),
            QStringList({"2025-01-31 23:59:59", "2026-12-12 09:59:59", "2026-12-12 10:00:05"}));
  for (const char* t : {"Banana", "apple", "cherry"})
    m.AddRowOnTop(LogRow("t", "Kernel", "Notice", QString::fromLatin1(t)), 0);
  // Column 4 also holds "text" from the first three rows; indexOf looks only at the three words.
  m.SortByColumn(4);
  // A byte compare would put "Banana" first.
  const QStringList texts = Column(m, 4);
  EXPECT_LT(texts.indexOf("apple"), texts.indexOf("Banana"));
  EXPECT_LT(texts.indexOf("Banana"), texts.indexOf("cherry"));
  QLocale::setDefault(former);
}

// The third argument -1 compares captions and n compares SubItems[n]; a null row compares equal,
// and a missing subitem counts as empty text.
TEST_F(ListsTest, CompareListItemsTreatsMissingRowsAndSubItems) {
  const ListRow full{"b", {"x", "y"}};
  const ListRow short_row{"a", {"x"}};
  EXPECT_EQ(CompareListItems(nullptr, &full, 0), 0);
  EXPECT_EQ(CompareListItems(&full, nullptr, -1), 0);
  EXPECT_GT(CompareListItems(&full, &short_row, -1), 0);  // captions
  EXPECT_EQ(CompareListItems(&full, &short_row, 0), 0);   // "x" and "x"
  EXPECT_GT(CompareListItems(&full, &short_row, 1), 0);   // "y" against empty text
  // The flag for subitem 1 sits at index 2, the column it is shown in, and it turns the result
  // round.
  SortColumnDescending[2] = true;
  EXPECT_LT(CompareListItems(&full, &short_row, 1), 0);
}

TEST_F(ListsTest, TheSelectionFollowsItsRowsThroughASort) {
  TSysLogListModel m;
  // Rows land as b, a, c from the top; after the ascending sort b is at row 1.
  for (const char* c : {"c", "a", "b"}) m.AddRowOnTop(LogRow(QString::fromLatin1(c)), 0);
  QItemSelectionModel selection(&m);
  selection.select(m.index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  ASSERT_EQ(m.Row(0).Caption, "b");
  m.SortByColumn(0);
  const QModelIndexList rows = selection.selectedRows();
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(m.Row(rows[0].row()).Caption, "b");
  EXPECT_EQ(rows[0].row(), 1);
}

TEST_F(ListsTest, RemoveRowsTakesScatteredRowsAndIgnoresDuplicates) {
  TSysLogListModel m;
  // Rows read r0 to r6 from the top; removing 0, 2, 3 and 5, with 2 given twice and out of order,
  // leaves r1, r4, r6.
  for (int i = 6; i >= 0; --i) m.AddRowOnTop(LogRow(QStringLiteral("r%1").arg(i)), 0);
  m.RemoveRows({5, 0, 2, 3, 2});
  EXPECT_EQ(Captions(m), QStringList({"r1", "r4", "r6"}));
}

// ---- Roles at paint time ----

QImage IconImage(const QVariant& v) { return v.value<QIcon>().pixmap(16, 16).toImage(); }

TEST_F(ListsTest, OddRowsHaveTheListRowColourByTheirCurrentPlace) {
  TSysLogListModel m;
  for (int i = 0; i < 3; ++i) m.AddRowOnTop(LogRow(QStringLiteral("r%1").arg(i)), 0);
  const QColor row_color(183, 183, 255);
  // The colour goes by row index: odd rows get it, even rows have no background value.
  auto background = [&](int row) { return m.data(m.index(row, 4), Qt::BackgroundRole); };
  EXPECT_FALSE(background(0).isValid());
  EXPECT_EQ(background(1).value<QColor>(), row_color);
  EXPECT_FALSE(background(2).isValid());
  // A row on top swaps the colours below it.
  m.AddRowOnTop(LogRow("r3"), 0);
  EXPECT_EQ(m.Row(1).Caption, "r2");
  EXPECT_EQ(background(1).value<QColor>(), row_color);
  EXPECT_FALSE(background(2).isValid());
  EXPECT_EQ(background(3).value<QColor>(), row_color);
  TAlarmListModel alarms;
  alarms.AddRowOnTop({"1", {"t", "m", "Email", "p", "Pending"}}, 0);
  alarms.AddRowOnTop({"2", {"t", "m", "Email", "p", "Pending"}}, 0);
  // The alarm list uses the same odd-row colour but shows no icon.
  EXPECT_EQ(alarms.data(alarms.index(1, 5), Qt::BackgroundRole).value<QColor>(), row_color);
  EXPECT_FALSE(alarms.data(alarms.index(0, 0), Qt::DecorationRole).isValid());
}

TEST_F(ListsTest, EachRowShowsTheIconOfItsSeverityCell) {
  // Only an exact severity text picks its icon: lower case, empty text and a trailing space all
  // fall back to 24, the Debug icon.
  const std::pair<const char*, int> cases[] = {
      {"Emergency", 17}, {"Alert", 18},  {"Critical", 19},      {"Error", 20},
      {"Warning", 21},   {"Notice", 22}, {"Informational", 23}, {"Debug", 24},
      {"emergency", 24}, {"", 24},       {"Notice ", 24},
  };
  for (auto [severity, icon] : cases) {
    TSysLogListModel m;
    m.AddRowOnTop(LogRow("t", "Kernel", QString::fromLatin1(severity)), 0);
    EXPECT_EQ(TSysLogListModel::SeverityIcon(QString::fromLatin1(severity)), icon) << severity;
    // Icons are compared by their 16 by 16 pixels.
    EXPECT_EQ(IconImage(m.data(m.index(0, 0), Qt::DecorationRole)),
              pictures::ActionImage(icon).toImage())
        << severity;
    EXPECT_FALSE(m.data(m.index(0, 1), Qt::DecorationRole).isValid());
  }
  // Icons 17 to 24 are eight different pictures.
  for (int i = 17; i < 24; ++i)
    EXPECT_NE(pictures::ActionImage(i).toImage(), pictures::ActionImage(i + 1).toImage()) << i;
}

TEST_F(ListsTest, TheTextColourFollowsTheFacilityCellAndTheCurrentSettings) {
  // Settings are process-wide, so the snapshot is published back at the end.
  const foundation::SettingsSnapshot before = foundation::CurrentSettings();
  foundation::UpdateSettings([](foundation::Settings& s) {
    s.FacilityColor.fill({});
    s.FacilityColor[0] = {128, 0, 0};
    s.FacilityColor[3] = {0, 0, 128};
    // Indices 0, 3 and 23 are the colours the cases expect for Kernel, System Daemon and Local Use
    // Seven; unknown, lower-case and empty facilities get index 0's colour.
    s.FacilityColor[23] = {0, 128, 0};
  });
  TSysLogListModel m;
  const std::pair<const char*, QColor> cases[] = {
      {"Kernel", QColor(128, 0, 0)},           {"System Daemon", QColor(0, 0, 128)},
      {"Local Use Seven", QColor(0, 128, 0)},  {"system daemon", QColor(128, 0, 0)},
      {"No Such Facility", QColor(128, 0, 0)}, {"", QColor(128, 0, 0)},
  };
  for (auto [facility, color] : cases) {
    // Clear leaves the new row as row 0.
    m.Clear();
    m.AddRowOnTop(LogRow("t", QString::fromLatin1(facility)), 0);
    // Every column of the row gets the facility colour.
    for (int column = 0; column < 5; ++column)
      EXPECT_EQ(m.data(m.index(0, column), Qt::ForegroundRole).value<QColor>(), color) << facility;
  }
  // Read at paint time: a new setting shows on rows already there.
  foundation::UpdateSettings([](foundation::Settings& s) { s.FacilityColor[0] = {255, 0, 255}; });
  EXPECT_EQ(m.data(m.index(0, 2), Qt::ForegroundRole).value<QColor>(), QColor(255, 0, 255));
  foundation::PublishSettings(*before);
}

// ---- Alarm rows ----

TEST_F(ListsTest, AnAlarmRowStartsPendingAndTheStatusGoesToTheRowWithThatWholeId) {
  AlarmRow in;
  in.ID = 11;
  in.TimeStamp = "2026-12-12 10:00:00";
  in.AlarmText = "web01 Kernel Error disk full";
  in.MethodName = "SysLog";
  in.Person = "127.0.0.1";
  // MakeRow puts the ID as caption text and appends the status "Pending".
  const ListRow row = TAlarmListModel::MakeRow(in);
  EXPECT_EQ(row.Caption, "11");
  EXPECT_EQ(row.SubItems, QStringList({"2026-12-12 10:00:00", "web01 Kernel Error disk full",
                                       "SysLog", "127.0.0.1", "Pending"}));

  TAlarmListModel m;
  // Rows land as 21, 111, 11, 1 from the top; SetStatus matches the whole ID text and returns its
  // row, so 1 misses 11 and 111, and 2 misses 21.
  for (const char* id : {"1", "11", "111", "21"})
    m.AddRowOnTop({QString::fromLatin1(id), {"t", "m", "Email", "p", "Pending"}}, 0);
  struct Case {
    std::int32_t id;
    int row;  // expected row; -1: none
  };
  for (Case c : {Case{11, 2}, Case{1, 3}, Case{2, -1}, Case{111, 1}, Case{-11, -1}}) {
    EXPECT_EQ(m.SetStatus(c.id, QStringLiteral("Sent %1").arg(c.id)), c.row) << c.id;
  }
  // Row 0, ID 21, was never matched and stays Pending.
  EXPECT_EQ(Column(m, 5), QStringList({"Pending", "Sent 111", "Sent 11", "Sent 1"}));
  m.Clear();
  EXPECT_EQ(m.SetStatus(1, "Error"), -1);
  EXPECT_EQ(m.Count(), 0);
}

// ---- Received bytes as text ----

TEST_F(ListsTest, ReceivedBytesReadAsUtf8WhenValidElseWindows1252) {
  // Valid UTF-8 is kept; otherwise each byte is read as Windows-1252, so a lone 0xe9 gives é and
  // 0x80 the euro sign. One bad trailing byte makes the whole string read as Windows-1252, and an
  // embedded zero byte is kept.
  const std::pair<std::string, QString> cases[] = {
      {"plain ascii", "plain ascii"},
      {"caf\xc3\xa9", QString::fromUtf8("caf\xc3\xa9")},
      {"caf\xe9", QString::fromUtf8("caf\xc3\xa9")},
      {"\x80 5", QString::fromUtf8("\xe2\x82\xac 5")},
      {"\xc3\xa9\xff", QString::fromUtf8("\xc3\x83\xc2\xa9\xc3\xbf")},
      {std::string("a\0b", 3), QString::fromUtf8("a\0b", 3)},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(ReceivedText(bytes), text) << bytes;

  // Each field is read on its own: the host bytes are not UTF-8 and go through Windows-1252, while
  // the message is valid UTF-8.
  service::IntakeRow intake{"2026-12-12 10:00:00", "h\xf6st", "Kernel", "Debug", "m\xc3\xbc"};
  const ListRow row = TSysLogListModel::MakeRow(intake);
  EXPECT_EQ(row.Caption, "2026-12-12 10:00:00");
  EXPECT_EQ(row.SubItems, QStringList({QString::fromUtf8("h\xc3\xb6st"), "Kernel", "Debug",
                                       QString::fromUtf8("m\xc3\xbc")}));
}

}  // namespace
}  // namespace ostrel::manager
