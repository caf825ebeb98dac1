// The Options window: its checks, its Apply (all or nothing, then the
// service and the file), Default, Cancel and the colour lists.
#include "manager/windows/form_settings.h"

#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QStyleOptionViewItem>
#include <QToolButton>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <iterator>

#include "foundation/clock.h"
#include "foundation/code_tables.h"
#include "foundation/housekeeping.h"
#include "manager/windows/color_combo_box.h"
#include "tests/manager/options_fixture.h"

namespace ostrel::test {
namespace {

using foundation::CurrentSettings;
using manager::BoxKind;
using manager::TFormSettings;

// Each test starts from an ini that holds only InitStart=1 under [System]; a test that needs other
// stored values calls LoadIni again before it builds the window.
class FormSettingsTest : public OptionsFixture {
 protected:
  void SetUp() override {
    OptionsFixture::SetUp();
    LoadIni("[System]\r\nInitStart=1\r\n");
  }
  // Apply as the user presses it: the button is live once a control was entered.
  static void PressApply(TFormSettings& w) {
    // Entering the system-file edit is what turns the OK button on. QAbstractButton::click() does
    // nothing on a disabled button, so without this step the click would not run Apply at all.
    Enter(Edit(w, "TntEditSystemFile"));
    Button(w, "TntButtonOK").click();
  }
  // Hiding and showing again reruns the window's show handling. That reloads every control from
  // the published settings, turns Apply off and clears the window's saved text, as the tests below
  // rely on.
  static void Reshow(TFormSettings& w) {
    w.hide();
    w.show();
  }
};

// Each case breaks one or two fields and presses Apply once. The test then checks the single
// information box, the tab the window switched to, the control given the focus, and that nothing
// was published, written or sent to the service seam.
TEST_F(FormSettingsTest, ChecksRunInOrderAndTheFirstFailureWins) {
  // make_bad edits the controls, text is the expected box message, page is the tab index the
  // window must switch to, and focus is the objectName expected to hold the focus.
  struct Case {
    const char* what;
    std::function<void(TFormSettings&)> make_bad;
    std::string text;
    int page;
    const char* focus;
  };
  // "5l4" fails the integer parse, while "65536" and "0" parse but fail the separate 1..65535
  // range rule. With TCP or the backup off, the field's edit is disabled, so the focus goes to its
  // Enable box instead. The last case makes a page 2 field bad as well, yet only the page 1 port
  // is reported.
  const Case cases[] = {
      {"UDP port", [](auto& w) { Edit(w, "TntEditSysLogPort").setText("5l4"); },
       "SysLog UDP Port is invalid integer or empty.", 1, "TntEditSysLogPort"},
      {"UDP port beyond 65535", [](auto& w) { Edit(w, "TntEditSysLogPort").setText("65536"); },
       "SysLog UDP Port must be from 1 to 65535.", 1, "TntEditSysLogPort"},
      {"UDP port 0", [](auto& w) { Edit(w, "TntEditSysLogPort").setText("0"); },
       "SysLog UDP Port must be from 1 to 65535.", 1, "TntEditSysLogPort"},
      {"buffer not a number, before the size rule",
       [](auto& w) { Edit(w, "TntEditSysLogBufferSize").setText("x"); },
       "SysLog UDP Buffer Size is invalid integer or empty.", 1, "TntEditSysLogBufferSize"},
      {"buffer too small", [](auto& w) { Edit(w, "TntEditSysLogBufferSize").setText("8191"); },
       "SysLog UDP Buffer Size must be at least 8192KB.", 1, "TntEditSysLogBufferSize"},
      {"TCP port while TCP is off: its Enable box takes the focus",
       [](auto& w) { Edit(w, "TntEditSysLogTCPPort").setText(""); },
       "SysLog TCP Port is invalid integer or empty.", 1, "TntCheckBoxSysLogTCPEnable"},
      {"TCP port below 1 while TCP is off",
       [](auto& w) { Edit(w, "TntEditSysLogTCPPort").setText("-1"); },
       "SysLog TCP Port must be from 1 to 65535.", 1, "TntCheckBoxSysLogTCPEnable"},
      {"TCP time-out",
       [](auto& w) {
         // The TCP box is ticked so that the time-out edit is enabled and can take the focus
         // itself. "1.5" then fails the integer parse.
         CheckBox(w, "TntCheckBoxSysLogTCPEnable").setChecked(true);
         Edit(w, "TntEditSysLogTCPTimeout").setText("1.5");
       },
       "SysLog TCP Connection Timeout is invalid integer or empty.", 1, "TntEditSysLogTCPTimeout"},
      {"max concurrent", [](auto& w) { Edit(w, "TntEditMaxConAlarm").setText(""); },
       "Max Concurrent Alarms is invalid integer or empty.", 2, "TntEditMaxConAlarm"},
      {"queuing alarms", [](auto& w) { Edit(w, "TntEditNoQueuingAlarms").setText("q"); },
       "No. of Quening Alarms is invalid integer or empty.", 2, "TntEditNoQueuingAlarms"},
      {"queuing time beyond 32 bits",
       [](auto& w) { Edit(w, "TntEditAlarmQueuingTime").setText("2147483648"); },
       "Alarm Queuing Time is invalid integer or empty.", 2, "TntEditAlarmQueuingTime"},
      {"backup path, checked while the backup is off",
       [](auto& w) { Edit(w, "TntEditSysLogFilePath").setText(""); },
       "SysLog File Backup Path field is empty.", 3, "TntCheckBoxSysLogFileEnable"},
      {"backup path with the backup on",
       [](auto& w) {
         // Ticking the backup box enables the path edit, so the focus lands on it rather than on
         // the box, unlike the case before.
         CheckBox(w, "TntCheckBoxSysLogFileEnable").setChecked(true);
         Edit(w, "TntEditSysLogFilePath").setText("");
       },
       "SysLog File Backup Path field is empty.", 3, "TntEditSysLogFilePath"},
      {"port and alarm limit both bad: only the port",
       [](auto& w) {
         // The order in which the two fields are spoiled does not matter. The order of the checks
         // decides which one is reported.
         Edit(w, "TntEditNoQueuingAlarms").setText("");
         Edit(w, "TntEditSysLogPort").setText("");
       },
       "SysLog UDP Port is invalid integer or empty.", 1, "TntEditSysLogPort"},
  };
  // One window serves every case. The Reshow at the top of the loop reloads all controls from the
  // unchanged settings, so only the current case's fields are bad.
  TFormSettings w(host_);
  w.show();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reshow(w);
    // Starting on tab 0 makes the page comparison prove that the failed check switched tabs.
    Pages(w, "TntPageControl").setCurrentIndex(0);
    const foundation::SettingsSnapshot before = CurrentSettings();
    const std::string file_before = IniText();
    // Cleared so the count below sees only the boxes raised by this Apply.
    log_.boxes.clear();
    c.make_bad(w);
    PressApply(w);
    // ASSERT_EQ returns from the whole test body. A case that shows no box, or several, therefore
    // also ends the cases after it.
    ASSERT_EQ(log_.boxes.size(), 1u);
    EXPECT_EQ(log_.boxes[0], (Box{BoxKind::kInformation, c.text}));
    EXPECT_EQ(Pages(w, "TntPageControl").currentIndex(), c.page);
    EXPECT_EQ(FocusName(w), c.focus);
    EXPECT_EQ(CurrentSettings(), before) << "a failed check publishes nothing";
    EXPECT_EQ(IniText(), file_before);
    // A failed check leaves Apply on, so the user can correct the field and press it again.
    EXPECT_TRUE(Button(w, "TntButtonOK").isEnabled());
    EXPECT_TRUE(log_.services.empty());
  }
}

// All fields start bad at once. Each Apply must report only the first failing check; the test then
// types the step's good value and presses Apply again, walking through every check in order until
// a final Apply succeeds.
TEST_F(FormSettingsTest, WithEveryFieldBadEachApplyReportsTheNextCheckInOrder) {
  struct Step {
    const char* field;
    const char* bad;   // before the first Apply; a field's first row wins
    const char* good;  // typed once its message was shown
    std::string text;
    int page;
  };
  const std::string bad = " is invalid integer or empty.";
  // A field with both a parse rule and a range rule has two rows, and its first row's good value
  // is its second row's bad value. For example the port goes "p" (parse fails), then "0" (range
  // fails), then "514".
  const Step steps[] = {
      {"TntEditSysLogPort", "p", "0", "SysLog UDP Port" + bad, 1},
      {"TntEditSysLogPort", "0", "514", "SysLog UDP Port must be from 1 to 65535.", 1},
      {"TntEditSysLogBufferSize", "", "8191", "SysLog UDP Buffer Size" + bad, 1},
      {"TntEditSysLogBufferSize", "8191", "8192", "SysLog UDP Buffer Size must be at least 8192KB.",
       1},
      {"TntEditSysLogTCPPort", "", "65536", "SysLog TCP Port" + bad, 1},
      {"TntEditSysLogTCPPort", "65536", "1468", "SysLog TCP Port must be from 1 to 65535.", 1},
      {"TntEditSysLogTCPTimeout", "t", "5000", "SysLog TCP Connection Timeout" + bad, 1},
      {"TntEditMaxConAlarm", "", "500", "Max Concurrent Alarms" + bad, 2},
      {"TntEditNoQueuingAlarms", "1.0", "1000", "No. of Quening Alarms" + bad, 2},
      {"TntEditAlarmQueuingTime", "", "600", "Alarm Queuing Time" + bad, 2},
      {"TntEditSysLogFilePath", "", "/srv/bak/", "SysLog File Backup Path field is empty.", 3},
  };
  TFormSettings w(host_);
  w.show();
  // Every group on, so each field can take the focus itself.
  for (const char* box : {"TntCheckBoxSysLogUDPEnable", "TntCheckBoxSysLogTCPEnable",
                          "TntCheckBoxSysLogFileEnable"}) {
    CheckBox(w, box).setChecked(true);
  }
  // Writing the bad values in reverse order means the earlier row of a two-row field is written
  // last, so the port ends up holding "p" rather than "0".
  for (auto it = std::rbegin(steps); it != std::rend(steps); ++it) {
    Edit(w, it->field).setText(it->bad);
  }
  const foundation::SettingsSnapshot before = CurrentSettings();
  // Joining message, page and focus into one line lets the single EXPECT_EQ on the two vectors
  // show the whole sequence when any step differs.
  auto line = [](const std::string& text, int page, const std::string& focus) {
    return text + " | page " + std::to_string(page) + " | " + focus;
  };
  std::vector<std::string> seen, expected;
  for (const Step& step : steps) {
    // Reset to tab 0 before each Apply so the recorded page comes from the check that failed.
    Pages(w, "TntPageControl").setCurrentIndex(0);
    log_.boxes.clear();
    PressApply(w);
    // EXPECT_LE rather than ASSERT keeps the walk going: a missing box is recorded as "(no box)"
    // and shows up in the final comparison.
    EXPECT_LE(log_.boxes.size(), 1u);
    seen.push_back(line(log_.boxes.empty() ? "(no box)" : log_.boxes[0].text,
                        Pages(w, "TntPageControl").currentIndex(), FocusName(w)));
    expected.push_back(line(step.text, step.page, step.field));
    // For a two-row field, this value is the next row's bad value. The next Apply therefore moves
    // from the parse message to the range message of the same field.
    Edit(w, step.field).setText(step.good);
  }
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(CurrentSettings(), before) << "no Apply that failed a check published anything";
  log_.boxes.clear();
  // Every field now holds its last good value, so this Apply passes all checks and publishes; 8192
  // is the buffer size typed in the fourth step.
  PressApply(w);
  EXPECT_TRUE(log_.boxes.empty());
  EXPECT_EQ(w.StatusText().toStdString(), "Option settings saved.");
  EXPECT_EQ(CurrentSettings()->BackupFilenamePath, "/srv/bak/");
  EXPECT_EQ(CurrentSettings()->SysLogBufferSize, 8192);
}

// Ports are kept as the typed strings, leading zeros included. The buffer size parse accepts the
// "0x" prefix, so "0x2000" is stored as 8192, exactly the minimum.
TEST_F(FormSettingsTest, PortsFrom1To65535AreStoredAsTyped) {
  TFormSettings w(host_);
  w.show();
  Edit(w, "TntEditSysLogPort").setText("65535");
  Edit(w, "TntEditSysLogTCPPort").setText("0001");
  Edit(w, "TntEditSysLogBufferSize").setText("0x2000");
  PressApply(w);
  EXPECT_TRUE(log_.boxes.empty());
  EXPECT_EQ(CurrentSettings()->SysLogPort, "65535");
  EXPECT_EQ(CurrentSettings()->SysLogTCPPort, "0001");
  EXPECT_EQ(CurrentSettings()->SysLogBufferSize, 8192);
  EXPECT_EQ(w.StatusText().toStdString(), "Option settings saved.");
  // status_ collects the messages sent to the host's status line, and back() is the latest one.
  EXPECT_EQ(status_.back(), "Option settings saved.");
  // A successful Apply turns the button off until a control is entered again.
  EXPECT_FALSE(Button(w, "TntButtonOK").isEnabled());
}

// The stored values map onto the controls: InitStart=0 shows "No" and IP type 2 shows "Sender IP".
// UDP off disables the port and the IP list, TCP on enables the time-out, and the backup being on
// enables the folder button.
TEST_F(FormSettingsTest, ShowMapsTheSettingsAndApplyMapsThemBack) {
  LoadIni(
      "[System]\r\nInitStart=0\r\nSysLogMessageIPType=2\r\nSysLogUDPEnable=0\r\n"
      "SysLogTCPEnable=1\r\nRunAsService=1\r\n[SysLog File Backup]\r\nEnable=1\r\n");
  TFormSettings w(host_);
  w.show();
  EXPECT_EQ(List(w, "TntComboBoxInitStart").currentText().toStdString(), "No");
  EXPECT_EQ(List(w, "TntComboBoxSysLogShowingIP").currentText().toStdString(), "Sender IP");
  EXPECT_TRUE(CheckBox(w, "TntCheckBoxRunAsService").isChecked());
  // Dependent controls follow their boxes.
  EXPECT_FALSE(Edit(w, "TntEditSysLogPort").isEnabled());
  EXPECT_FALSE(List(w, "TntComboBoxSysLogShowingIP").isEnabled());
  EXPECT_TRUE(Edit(w, "TntEditSysLogTCPTimeout").isEnabled());
  EXPECT_TRUE(Child<QToolButton>(w, "TntSpeedButtonSysLogFile").isEnabled());
  // Unticking the backup box disables its dependent controls at once, before any Apply.
  CheckBox(w, "TntCheckBoxSysLogFileEnable").setChecked(false);
  EXPECT_FALSE(Edit(w, "TntEditSysLogFile").isEnabled());
  EXPECT_FALSE(List(w, "TntComboBoxSysLogHouseKeep").isEnabled());
  EXPECT_EQ(status_.front(), "Updating the settings.");
  EXPECT_FALSE(Button(w, "TntButtonOK").isEnabled()) << "show leaves Apply off";

  // Row 0 of the IP list is published as type 1 and row 0 of the InitStart list as true, so the
  // rows are not the stored values themselves.
  List(w, "TntComboBoxSysLogShowingIP").setCurrentIndex(0);
  List(w, "TntComboBoxInitStart").setCurrentIndex(0);
  PressApply(w);
  EXPECT_EQ(CurrentSettings()->SysLogMessageIPType, 1);
  EXPECT_TRUE(CurrentSettings()->InitStart);
  // The backup box unticked above is published as BackupEnable false.
  EXPECT_FALSE(CurrentSettings()->BackupEnable);
  // The TCP time-out is in milliseconds, as the label says.
  EXPECT_EQ(Child<QLabel>(w, "TntEditSysLogTCPTimeoutUnit").text().toStdString(), "ms");
}

TEST_F(FormSettingsTest, ApplyWithoutEditsKeepsEverySettingAndTheFileBytes) {
  // The published settings are set directly, including values that no list row can show, such as
  // 999 housekeeping days and a ShowLogItem of 0.
  foundation::UpdateSettings([](foundation::Settings& s) {
    s.InitStart = false;
    s.RunAsService = true;
    s.SysLogPort = "5514";
    s.SysLogBufferSize = 65535;
    s.SysLogMessageIPType = 2;
    s.SysLogTCPEnable = true;
    s.SysLogTCPPort = "6514";
    s.SysLogTCPTimeout = 1234;
    s.SystemLogFilename = "sys_";
    s.SystemLogHouseKeepDay = 30;
    s.BackupEnable = true;
    s.BackupFilename = "bak_";
    s.BackupHouseKeepDay = 999;
    s.ShowLogItem = 0;  // no limit: the list cannot show it
    s.NoConcurrentAlarm = 12;
    s.NoQueuingAlarm = 34;
    s.QueningSecond = 56;
    // 24 names, one per facility colour list, ColorList(0) to ColorList(23).
    s.FacilityColorName = {"Red",    "Green", "Navy", "Aqua", "Teal",  "Gray",  "Olive", "Maroon",
                           "Red",    "Black", "Navy", "Aqua", "Teal",  "Gray",  "Olive", "Maroon",
                           "Yellow", "Red",   "Navy", "Aqua", "Black", "Black", "Black", "Purple"};
  });
  // SaveConfig writes these settings and LoadConfig reads them back, so `file` and `loaded` hold
  // the round-tripped form that the Apply is compared with.
  ASSERT_TRUE(foundation::SaveConfig({800, 600}));
  foundation::LoadConfig();
  const std::string file = IniText();
  const foundation::Settings loaded = *CurrentSettings();
  TFormSettings w(host_);
  w.show();
  PressApply(w);
  // A byte-for-byte equal file shows that an Apply with no edits writes back exactly what was
  // loaded, even for values the lists cannot select.
  EXPECT_EQ(IniText(), file);
  const foundation::Settings& now = *CurrentSettings();
  EXPECT_EQ(now.ShowLogItem, 0);
  EXPECT_EQ(now.BackupHouseKeepDay, 999);
  EXPECT_EQ(now.SysLogTCPTimeout, 1234);
  // Both the names and the colour values derived from them must come through unchanged.
  EXPECT_EQ(now.FacilityColorName, loaded.FacilityColorName);
  EXPECT_EQ(now.FacilityColor, loaded.FacilityColor);
}

// HouseKeepDay 1000 and IP type 3 have no row in their lists, so each list shows no selection
// (index -1). Apply must keep the stored value rather than map the empty selection to a row.
TEST_F(FormSettingsTest, AListWithoutSelectionKeepsTheStoredValueAndHousekeepingTodaysFiles) {
  LoadIni(
      "[System]\r\nSysLogMessageIPType=3\r\n[System Log]\r\nHouseKeepDay=1000\r\n"
      "[SysLog File Backup]\r\nHouseKeepDay=1000\r\n");
  TFormSettings w(host_);
  w.show();
  EXPECT_EQ(List(w, "TntComboBoxSysLogHouseKeepDay").currentIndex(), -1);
  EXPECT_EQ(List(w, "TntComboBoxSysLogHouseKeep").currentIndex(), -1);
  EXPECT_EQ(List(w, "TntComboBoxSysLogShowingIP").currentIndex(), -1);
  PressApply(w);
  EXPECT_EQ(CurrentSettings()->SystemLogHouseKeepDay, 1000);
  EXPECT_EQ(CurrentSettings()->BackupHouseKeepDay, 1000);
  EXPECT_EQ(CurrentSettings()->SysLogMessageIPType, 3) << "not 1: rows keep the sender's address";
  EXPECT_NE(IniText().find("HouseKeepDay=1000"), std::string::npos);
  EXPECT_NE(IniText().find("SysLogMessageIPType=3"), std::string::npos);

  // Today's files stay; the ones exactly 1000 days old go, so the kept value is the one in use.
  const std::string log_dir = CurrentSettings()->LogDir;
  const auto now = foundation::Now();
  const std::string today = foundation::FormatLocal(now).date;
  // LocalDateDaysBefore returns a value that is dereferenced here; the result is the local date
  // string used in the file names.
  const std::string old = *foundation::LocalDateDaysBefore(now, 1000);
  for (const std::string& day : {today, old}) {
    // Log files are named prefix + date + ".log", written here for both the system_ and the
    // syslog_ prefix.
    std::ofstream(log_dir + "system_" + day + ".log") << "x";
    std::ofstream(log_dir + "syslog_" + day + ".log") << "x";
  }
  foundation::HouseKeepLogs();
  EXPECT_TRUE(std::filesystem::exists(log_dir + "system_" + today + ".log"));
  EXPECT_TRUE(std::filesystem::exists(log_dir + "syslog_" + today + ".log"));
  EXPECT_FALSE(std::filesystem::exists(log_dir + "system_" + old + ".log"));
  EXPECT_FALSE(std::filesystem::exists(log_dir + "syslog_" + old + ".log"));
}

// Default only refills the controls and turns Apply on; nothing is published or written. Cancel
// then hides the window without touching the settings, the file or the service, and the next show
// brings back the stored values.
TEST_F(FormSettingsTest, DefaultFillsTheControlsOnlyAndCancelChangesNothing) {
  LoadIni(
      "[System]\r\nInitStart=0\r\nSysLogPort=999\r\nSysLogTCPEnable=1\r\nShowLogItem=20\r\n"
      "[SysLog File Backup]\r\nEnable=1\r\nFilenamePath=/srv/bak/\r\n[Message]\r\nKernel=Red\r\n");
  const foundation::SettingsSnapshot before = CurrentSettings();
  const std::string file = IniText();
  TFormSettings w(host_);
  w.show();
  Button(w, "TntButtonDefault").click();
  EXPECT_EQ(status_.back(),
            "Reset the settings to default. Please click OK to save the settings, or Cancel to "
            "cancel the changes.");
  EXPECT_EQ(List(w, "TntComboBoxInitStart").currentText().toStdString(), "Yes");
  EXPECT_EQ(Edit(w, "TntEditSysLogPort").text().toStdString(), "514");
  EXPECT_EQ(Edit(w, "TntEditSysLogTCPTimeout").text().toStdString(), "5000");
  EXPECT_EQ(List(w, "TntComboBoxSysLogHouseKeepDay").currentText().toStdString(), "7");
  EXPECT_EQ(List(w, "TntComboBoxShowLogItem").currentText().toStdString(), "100");
  // The default backup path is the log folder taken from the settings.
  EXPECT_EQ(Edit(w, "TntEditSysLogFilePath").text().toStdString(), before->LogDir);
  EXPECT_EQ(Edit(w, "TntEditSysLogFile").text().toStdString(), "syslog_");
  EXPECT_EQ(Edit(w, "TntEditAlarmQueuingTime").text().toStdString(), "600");
  EXPECT_EQ(w.ColorList(0).currentText().toStdString(), "Black");
  // Enabled states follow the default boxes: UDP on, TCP off and the backup off.
  EXPECT_TRUE(Edit(w, "TntEditSysLogPort").isEnabled());
  EXPECT_FALSE(Edit(w, "TntEditSysLogTCPPort").isEnabled());
  EXPECT_FALSE(Edit(w, "TntEditSysLogFile").isEnabled());
  EXPECT_TRUE(Button(w, "TntButtonOK").isEnabled()) << "the Default button took the focus";
  EXPECT_EQ(CurrentSettings(), before);

  Button(w, "TntButtonCancel").click();
  EXPECT_FALSE(w.isVisible());
  // closed_ counts the close notifications the window sends to the host.
  EXPECT_EQ(closed_, 1);
  EXPECT_EQ(status_.back(), "Updating option settings cancel.");
  EXPECT_EQ(CurrentSettings(), before);
  EXPECT_EQ(IniText(), file);
  EXPECT_TRUE(log_.services.empty());

  w.show();  // the stored values again, not the defaults
  EXPECT_EQ(List(w, "TntComboBoxInitStart").currentText().toStdString(), "No");
  EXPECT_EQ(Edit(w, "TntEditSysLogPort").text().toStdString(), "999");
  EXPECT_EQ(List(w, "TntComboBoxShowLogItem").currentText().toStdString(), "20");
  EXPECT_EQ(Edit(w, "TntEditSysLogFilePath").text().toStdString(), "/srv/bak/");
  EXPECT_EQ(w.ColorList(0).currentText().toStdString(), "Red");
}

// The window matches colour names without regard to case. "Chartreuse" is not among the 11 rows,
// so its list shows Black. Row 9 picked for the last facility is then published as Yellow with
// ColorValues[9].
TEST_F(FormSettingsTest, ColourNamesMatchWithoutCaseAndUnknownNamesShowBlack) {
  LoadIni("[Message]\r\nKernel=red\r\nUserLevel=NAVY\r\nMailSystem=Chartreuse\r\nNTP=Teal\r\n");
  // The live list looks names up with their case: until Apply, "red" draws black.
  EXPECT_EQ(CurrentSettings()->FacilityColor[0], (foundation::Color{0, 0, 0}));
  TFormSettings w(host_);
  w.show();
  EXPECT_EQ(w.ColorList(0).currentText().toStdString(), "Red");
  EXPECT_EQ(w.ColorList(1).currentText().toStdString(), "Navy");
  EXPECT_EQ(w.ColorList(2).currentText().toStdString(), "Black");
  EXPECT_EQ(w.ColorList(12).currentText().toStdString(), "Teal");
  // List rows index ColorValues directly: row 8 is Red (ColorValues[8], see below) and row 9 is
  // Yellow.
  w.ColorList(23).setCurrentIndex(9);
  PressApply(w);
  const foundation::Settings& s = *CurrentSettings();
  EXPECT_EQ(s.FacilityColorName[0], "Red");
  EXPECT_EQ(s.FacilityColorName[1], "Navy");
  EXPECT_EQ(s.FacilityColorName[2], "Black");
  EXPECT_EQ(s.FacilityColorName[23], "Yellow");
  EXPECT_EQ(s.FacilityColor[0], foundation::ColorValues[8]);
  EXPECT_EQ(s.FacilityColor[23], foundation::ColorValues[9]);
  // Apply writes the list's spelling "Red" back in place of the loaded "red".
  EXPECT_NE(IniText().find("Kernel=Red"), std::string::npos);
}

// All 24 lists share a single delegate object, and each list has 11 rows.
TEST_F(FormSettingsTest, OneDelegateDrawsEveryColourItem) {
  TFormSettings w(host_);
  QAbstractItemDelegate* first = w.ColorList(0).itemDelegate();
  // The shared delegate must be the window's colour delegate, not Qt's default one.
  ASSERT_NE(dynamic_cast<manager::ColorItemDelegate*>(first), nullptr);
  for (int i = 0; i < 24; ++i) {
    EXPECT_EQ(w.ColorList(i).itemDelegate(), first) << i;
    EXPECT_EQ(w.ColorList(i).count(), 11);
  }

  // One item, unselected and selected, drawn into an image 100 x 15.
  const QRect item(0, 0, 100, 15);
  QPalette palette;
  palette.setColor(QPalette::Highlight, QColor(0, 0, 128));
  palette.setColor(QPalette::Text, QColor(0, 0, 0));
  palette.setColor(QPalette::HighlightedText, QColor(255, 255, 255));
  // The image is first filled with (1,2,3), a colour the drawing never uses, so each checked pixel
  // proves that something painted it.
  auto draw = [&](int index, bool selected) {
    QImage image(item.size(), QImage::Format_RGB32);
    image.fill(QColor(1, 2, 3));
    QPainter p(&image);
    manager::DrawColorItem(p, item, index, selected, palette);
    return image;
  };
  const QImage red = draw(8, false);
  // Layout traced from the pixels: a black outline one pixel in from the edge, about 20 pixels
  // wide, red fill inside it, white background to the right of it and along the bottom row, and
  // the name text from x 24 on.
  EXPECT_EQ(red.pixelColor(10, 7), QColor(255, 0, 0)) << "swatch";
  EXPECT_EQ(red.pixelColor(1, 1), QColor(0, 0, 0)) << "outline, one pixel in";
  EXPECT_EQ(red.pixelColor(20, 7), QColor(0, 0, 0)) << "outline, 20 wide";
  EXPECT_EQ(red.pixelColor(21, 7), QColor(255, 255, 255)) << "background right of the swatch";
  EXPECT_EQ(red.pixelColor(0, 0), QColor(255, 255, 255));
  EXPECT_EQ(red.pixelColor(10, 14), QColor(255, 255, 255)) << "one pixel below the swatch";
  bool text = false;
  // Any non-white pixel from x 24 to the right edge is taken as drawn text.
  for (int x = 24; x < 100; ++x)
    for (int y = 0; y < 15; ++y) text = text || red.pixelColor(x, y) != QColor(255, 255, 255);
  EXPECT_TRUE(text) << "the name from x 24 on";

  // Row 10 is Aqua. When selected, the background takes the palette's Highlight colour instead of
  // white.
  const QImage selected = draw(10, true);
  EXPECT_EQ(selected.pixelColor(10, 7), QColor(0, 255, 255)) << "Aqua";
  EXPECT_EQ(selected.pixelColor(0, 0), QColor(0, 0, 128)) << "highlight background";
  // Index -1, no selection: only the background is filled, and no swatch is drawn.
  const QImage none = draw(-1, false);
  EXPECT_EQ(none.pixelColor(10, 7), QColor(255, 255, 255)) << "no selection: only filled";
}

// This goes through the delegate's paint() with a QStyleOptionViewItem, as a list view would call
// it. The background and name colours must come from the option's palette and state.
TEST_F(FormSettingsTest, TheListDelegatePaintsSwatchAndNameInTheColoursOfTheItemState) {
  TFormSettings w(host_);
  QComboBox& list = w.ColorList(5);
  // Three distinct colours, so each pixel can be traced to the background, the swatch or the name
  // pen.
  const QColor highlight(0, 0, 128), highlighted_text(255, 255, 0), text(255, 0, 255);
  struct Case {
    const char* what;
    bool selected;
    int row;
    // In list 5, row 2 is Green and row 6 is Teal.
    QColor background, swatch, name;
  } cases[] = {
      {"selected Green", true, 2, highlight, QColor(0, 128, 0), highlighted_text},
      {"unselected Teal", false, 6, QColor(255, 255, 255), QColor(0, 128, 128), text},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, 120, 16);
    // State_Selected switches the background to Highlight and the name pen to HighlightedText.
    option.state =
        QStyle::State_Enabled | (c.selected ? QStyle::State_Selected : QStyle::State_None);
    option.palette.setColor(QPalette::Highlight, highlight);
    option.palette.setColor(QPalette::HighlightedText, highlighted_text);
    option.palette.setColor(QPalette::Text, text);
    QFont font = option.font;
    font.setPixelSize(13);
    font.setBold(true);  // thick strokes: some pixels carry the pen's colour unblended
    QImage image(option.rect.size(), QImage::Format_RGB32);
    image.fill(QColor(1, 2, 3));
    {
      QPainter painter(&image);
      painter.setFont(font);
      list.itemDelegate()->paint(&painter, option, list.model()->index(c.row, 0));
    }
    EXPECT_EQ(image.pixelColor(10, 8), c.swatch);
    EXPECT_EQ(image.pixelColor(0, 0), c.background);
    EXPECT_EQ(image.pixelColor(22, 8), c.background) << "between swatch and name";
    // The name, right of x 24: some pixels in the pen's colour, the others
    // the background or a blend of the two.
    auto between = [](int v, int a, int b) { return v >= std::min(a, b) && v <= std::max(a, b); };
    int pen = 0, other = 0;
    for (int x = 24; x < image.width(); ++x) {
      for (int y = 0; y < image.height(); ++y) {
        const QColor p = image.pixelColor(x, y);
        // Exact pen pixels are counted. Any pixel with a channel outside its background-to-pen
        // range counts as a colour from somewhere else.
        if (p == c.name) {
          ++pen;
        } else if (!between(p.red(), c.background.red(), c.name.red()) ||
                   !between(p.green(), c.background.green(), c.name.green()) ||
                   !between(p.blue(), c.background.blue(), c.name.blue())) {
          ++other;
        }
      }
    }
    EXPECT_GT(pen, 0) << "the name in its pen";
    EXPECT_EQ(other, 0) << "no pixel of another colour";
  }
}

// Records what the service seam saw at the moment it was called.
class WatchingServices final : public platform::ServiceControl {
 public:
  // file_ reads the ini text at the moment a service call happens, not when the object is built.
  explicit WatchingServices(std::function<std::string()> file) : file_(std::move(file)) {}
  bool Install(const std::string& n, const std::string& d, const std::string& path) override {
    // Each call records its arguments together with what was published and what the file held at
    // that moment.
    calls.push_back("install " + n + " " + d + " " + path + Seen());
    return false;  // the result is never looked at
  }
  bool Remove(const std::string& n) override {
    calls.push_back("remove " + n + Seen());
    throw std::runtime_error("no rights");  // nor a failure
  }
  bool Start(const std::string&) override { return true; }
  bool Stop(const std::string&) override { return true; }
  // Query reports the service as not installed whatever name is asked for.
  platform::ServiceState Query(const std::string&) override {
    return platform::ServiceState::kNotInstalled;
  }
  std::vector<std::string> calls;

 private:
  // "published=" reflects RunAsWinService in the current settings. "file=new" appears once the ini
  // text contains the key runAsWinService, which tells whether a write has already happened.
  std::string Seen() const {
    return std::string(" published=") + (CurrentSettings()->RunAsWinService ? "1" : "0") +
           (file_().find("runAsWinService") == std::string::npos ? " file=old" : " file=new");
  }
  std::function<std::string()> file_;
};

// Every Apply makes one service call: remove when the box is unticked, install when it is ticked,
// even when nothing changed. The first call shows file=old because the key first reaches the file
// with that Apply's own write; later calls see the files written by earlier Applies.
TEST_F(FormSettingsTest, EveryApplyInstallsOrRemovesTheServiceAfterPublishingBeforeWriting) {
  // The fixture takes ownership of the watcher, so a reference is kept to read its calls
  // afterwards.
  auto watching = std::make_unique<WatchingServices>([this] { return IniText(); });
  WatchingServices& services = *watching;
  seams_.services = std::move(watching);
  TFormSettings w(host_);
  w.show();
  PressApply(w);  // not ticked: removed even when none is installed
  CheckBox(w, "TntCheckBoxRunAsWinService").setChecked(true);
  PressApply(w);
  PressApply(w);  // unchanged: installed again
  // The install path is AppPath followed by "/bin/OstrelService".
  const std::string app = CurrentSettings()->AppPath;
  EXPECT_EQ(services.calls,
            (std::vector<std::string>{
                "remove Ostrel published=0 file=old",
                "install Ostrel Ostrel " + app + "/bin/OstrelService published=1 file=new",
                "install Ostrel Ostrel " + app + "/bin/OstrelService published=1 file=new"}));
  // The save still completes, even though Remove threw during the first Apply.
  EXPECT_EQ(w.StatusText().toStdString(), "Option settings saved.");
  EXPECT_TRUE(CurrentSettings()->RunAsWinService);
}

// On a fresh show, entering any of these controls turns Apply on; entering Cancel does not.
TEST_F(FormSettingsTest, EnteringAnySettingsControlOrDefaultEnablesApply) {
  TFormSettings w(host_);
  w.show();
  std::vector<QWidget*> controls = {
      &List(w, "TntComboBoxInitStart"),     &CheckBox(w, "TntCheckBoxRunAsWinService"),
      &Edit(w, "TntEditSysLogBufferSize"),  &List(w, "TntComboBoxSysLogHouseKeepDay"),
      &Edit(w, "TntEditAlarmQueuingTime"),  &CheckBox(w, "TntCheckBoxSysLogFileEnable"),
      &List(w, "TntComboBoxLocalUseSeven"), &Button(w, "TntButtonDefault"),
  };
  for (QWidget* c : controls) {
    SCOPED_TRACE(c->objectName().toStdString());
    // Each control starts from a fresh show, with Apply confirmed off before it is entered.
    Reshow(w);
    ASSERT_FALSE(Button(w, "TntButtonOK").isEnabled());
    Enter(*c);
    EXPECT_TRUE(Button(w, "TntButtonOK").isEnabled());
  }
  // A change made without entering first (a wheel turn over a list) counts too.
  Reshow(w);
  // Emitting activated() stands in for a pick made without the list ever taking the focus.
  emit List(w, "TntComboBoxShowLogItem").activated(3);
  EXPECT_TRUE(Button(w, "TntButtonOK").isEnabled());
  Reshow(w);
  Enter(Button(w, "TntButtonCancel"));
  EXPECT_FALSE(Button(w, "TntButtonOK").isEnabled());
}

// The chooser opens only while the backup is enabled and always starts in the log folder. A chosen
// folder is stored with a trailing slash, and clicking the button turns Apply on.
TEST_F(FormSettingsTest, TheFolderChooserSetsTheBackupFolder) {
  TFormSettings w(host_);
  w.show();
  const std::string before = Edit(w, "TntEditSysLogFilePath").text().toStdString();
  Child<QToolButton>(w, "TntSpeedButtonSysLogFile").click();  // disabled: backup is off
  // No entry in log_.files means the disabled button opened no chooser.
  EXPECT_TRUE(log_.files.empty());
  CheckBox(w, "TntCheckBoxSysLogFileEnable").setChecked(true);
  Child<QToolButton>(w, "TntSpeedButtonSysLogFile").click();  // cancelled
  EXPECT_EQ(Edit(w, "TntEditSysLogFilePath").text().toStdString(), before);
  EXPECT_EQ(log_.file_chooser->last_start, CurrentSettings()->LogDir);
  EXPECT_TRUE(Button(w, "TntButtonOK").isEnabled());
  // The window adds a trailing slash, so "/data/backup" becomes "/data/backup/".
  log_.file_chooser->answer = "/data/backup";
  Child<QToolButton>(w, "TntSpeedButtonSysLogFile").click();
  EXPECT_EQ(Edit(w, "TntEditSysLogFilePath").text().toStdString(), "/data/backup/");
  // Always from the log folder, not from the folder the field names.
  log_.file_chooser->last_start.clear();
  log_.file_chooser->answer.reset();
  Child<QToolButton>(w, "TntSpeedButtonSysLogFile").click();
  EXPECT_EQ(log_.file_chooser->last_start, CurrentSettings()->LogDir);
  EXPECT_NE(CurrentSettings()->LogDir, "/data/backup/");
  EXPECT_EQ(Edit(w, "TntEditSysLogFilePath").text().toStdString(), "/data/backup/");
  // The three clicks on the enabled button each logged one folder request with the same prompt;
  // the disabled click logged none.
  EXPECT_EQ(log_.files,
            (std::vector<std::string>{"folder Please select the backup SysLog file path.",
                                      "folder Please select the backup SysLog file path.",
                                      "folder Please select the backup SysLog file path."}));
  // OK can be clicked directly because the chooser clicks already turned Apply on.
  Button(w, "TntButtonOK").click();
  EXPECT_EQ(CurrentSettings()->BackupFilenamePath, "/data/backup/");
}

// Out-of-range numbers are replaced, not rejected: time-out 0 becomes 5000, -3 concurrent alarms
// becomes 500, and 0 queuing alarms becomes 1000. A queuing time of 1 is in range and is kept.
TEST_F(FormSettingsTest, ClampsApplyOnApplyAsOnLoad) {
  TFormSettings w(host_);
  w.show();
  Edit(w, "TntEditSysLogTCPTimeout").setText("0");
  Edit(w, "TntEditMaxConAlarm").setText("-3");
  Edit(w, "TntEditNoQueuingAlarms").setText("0");
  Edit(w, "TntEditAlarmQueuingTime").setText("1");
  PressApply(w);
  EXPECT_EQ(CurrentSettings()->SysLogTCPTimeout, 5000) << "not an instant time-out";
  EXPECT_EQ(CurrentSettings()->NoConcurrentAlarm, 500);
  EXPECT_EQ(CurrentSettings()->NoQueuingAlarm, 1000);
  EXPECT_EQ(CurrentSettings()->QueningSecond, 1);
  EXPECT_NE(IniText().find("SysLogTCPTimeout=5000"), std::string::npos);
  // The fields show what was stored, not what was typed.
  EXPECT_EQ(Edit(w, "TntEditSysLogTCPTimeout").text().toStdString(), "5000");
  EXPECT_EQ(Edit(w, "TntEditMaxConAlarm").text().toStdString(), "500");
  EXPECT_EQ(Edit(w, "TntEditNoQueuingAlarms").text().toStdString(), "1000");
  EXPECT_EQ(Edit(w, "TntEditAlarmQueuingTime").text().toStdString(), "1");
  EXPECT_FALSE(Button(w, "TntButtonOK").isEnabled()) << "showing them is no edit";
}

// The port and service box changes are valid, but the line break in the file name fails afterwards
// as an error box. None of this Apply's changes may be published, written or passed to the
// service.
TEST_F(FormSettingsTest, ApplyIsAllOrNothing) {
  TFormSettings w(host_);
  w.show();
  const foundation::SettingsSnapshot before = CurrentSettings();
  const std::string file = IniText();
  CheckBox(w, "TntCheckBoxRunAsService").setChecked(true);
  Edit(w, "TntEditSysLogPort").setText("1514");
  // A line break cannot reach SysInit.ini: nothing of this Apply is kept.
  Edit(w, "TntEditSysLogFile").setText("a\nb");
  PressApply(w);
  ASSERT_EQ(log_.boxes.size(), 1u);
  EXPECT_EQ(log_.boxes[0].kind, BoxKind::kError);
  EXPECT_NE(log_.boxes[0].text.find("line break"), std::string::npos);
  EXPECT_EQ(CurrentSettings(), before);
  EXPECT_FALSE(CurrentSettings()->RunAsService);
  EXPECT_EQ(IniText(), file);
  EXPECT_TRUE(log_.services.empty());
  EXPECT_TRUE(Button(w, "TntButtonOK").isEnabled());
  // A failed Apply leaves no saved text in the window's status bar.
  EXPECT_TRUE(w.StatusText().isEmpty());
}

// Settings are published before the file is written. When the write fails, the new port is live, a
// notice starting with ERR00203 is raised, no saved text appears, and Apply stays on for a retry.
TEST_F(FormSettingsTest, NoSavedTextWithoutTheFile) {
  TFormSettings w(host_);
  w.show();
  // The file's place is taken by a folder: the write fails.
  std::filesystem::remove(IniPath());
  std::filesystem::create_directory(IniPath());
  Edit(w, "TntEditSysLogPort").setText("1514");
  PressApply(w);
  EXPECT_EQ(CurrentSettings()->SysLogPort, "1514") << "published before the write";
  ASSERT_EQ(notices_->texts.size(), 1u);
  // rfind with a start position of 0 returns 0 only when the text begins with the prefix.
  EXPECT_EQ(notices_->texts[0].rfind("ERR00203 : System init file not found. : ", 0), 0u);
  EXPECT_TRUE(w.StatusText().isEmpty());
  EXPECT_TRUE(std::find(status_.begin(), status_.end(), "Option settings saved.") == status_.end());
  EXPECT_TRUE(Button(w, "TntButtonOK").isEnabled()) << "Apply stays to try again";

  // No conf folder that can be made: ERR00204 as a warning.
  std::filesystem::remove_all(folder_->path() / "conf");
  // A plain file named conf means the folder cannot be created, which gives the ERR00204 warning
  // box.
  std::ofstream(folder_->path() / "conf") << "a file, not a folder";
  Button(w, "TntButtonOK").click();
  EXPECT_EQ(log_.boxes.back(),
            (Box{BoxKind::kWarning, "ERR00204 : System init directory not found."}));
  EXPECT_TRUE(w.StatusText().isEmpty());
  EXPECT_TRUE(Button(w, "TntButtonOK").isEnabled());
  std::filesystem::remove(folder_->path() / "conf");
  // With the conf folder back, the retry saves and turns Apply off.
  std::filesystem::create_directory(folder_->path() / "conf");
  Button(w, "TntButtonOK").click();
  EXPECT_EQ(w.StatusText().toStdString(), "Option settings saved.");
  EXPECT_FALSE(Button(w, "TntButtonOK").isEnabled());
}

// The window's own status bar speaks of the fields it shows: a failed Apply
// and the next show take the saved text away.
TEST_F(FormSettingsTest, TheSavedTextGoesWithAFailedApplyAndAtTheNextShow) {
  TFormSettings w(host_);
  w.show();
  // An Apply with no edits passes every check and shows the saved text.
  PressApply(w);
  ASSERT_EQ(w.StatusText().toStdString(), "Option settings saved.");
  // "0" fails the port's range rule, so this Apply fails and the saved text must go.
  Edit(w, "TntEditSysLogPort").setText("0");
  PressApply(w);
  ASSERT_EQ(log_.boxes.size(), 1u);
  EXPECT_TRUE(w.StatusText().isEmpty());
  Edit(w, "TntEditSysLogPort").setText("514");
  PressApply(w);
  ASSERT_EQ(w.StatusText().toStdString(), "Option settings saved.");
  // A new show clears the saved text, even after a successful Apply.
  Reshow(w);
  EXPECT_TRUE(w.StatusText().isEmpty());
}

TEST_F(FormSettingsTest, TheWindowKeepsItsDesignedSize) {
  TFormSettings w(host_);
  w.show();
  EXPECT_EQ(w.size(), QSize(552, 426));
  // The resize is ignored, and the window keeps its designed 552 x 426 size.
  w.resize(800, 700);
  EXPECT_EQ(w.size(), QSize(552, 426)) << "fixed";
}

}  // namespace
}  // namespace ostrel::test
