// The Alarming Options window: the channel checks, all-or-nothing Apply,
// the SNMP version slots, the enable rules, the Test and Help buttons.
#include "manager/windows/form_alarming_settings.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <functional>
#include <sstream>

#include "tests/manager/options_fixture.h"

namespace ostrel::test {
namespace {

using foundation::CurrentSettings;
using manager::AlarmPage;
using manager::BoxKind;
using manager::TFormAlarmingSettings;

// Every channel enabled with values that pass.
constexpr const char* kValidChannels =
    "[SMTP Alarm]\r\nEnable=1\r\nIP=127.0.0.1\r\nPort=2525\r\nEmailAddress=ops@example.org\r\n"
    "FromAddress=ostrel@example.org\r\n"
    "[SMS Alarm]\r\nEnable=1\r\nIP=127.0.0.1\r\nPort=2776\r\nPhone=5550100\r\n"
    "[HTTP-SMS Alarm]\r\nEnable=1\r\nURL=http://127.0.0.1/send?to=$MSISDN\r\n"
    "MSISDN FieldValue=5550100\r\n"
    "[SysLog Alarm]\r\nEnable=1\r\nIP=127.0.0.1\r\nPort=5514\r\n"
    "[SNMP Alarm]\r\nEnable=1\r\nIP=127.0.0.1\r\nTrapOID=6.1\r\n"
    "[SNPP Alarm]\r\nEnable=1\r\nIP=127.0.0.1\r\nPagerID=77\r\n";

// kValidChannels with the keys of `extra` ("[Section]\r\nKey=value\r\n"...) put
// first into their sections, so they win over the valid ones.
std::string ValidChannelsWith(const std::string& extra) {
  // The lines of `extra` are spliced into a copy of kValidChannels. For example, "[SNMP
  // Alarm]\r\nCommunity=\r\n" puts "Community=" directly after the "[SNMP Alarm]" header line. A
  // section that is not in the copy is appended at the end. `extra` must start with a section
  // header, because before one `insert` is still npos.
  std::string ini = kValidChannels;
  std::istringstream in(extra);
  std::string line, section_at;
  std::size_t insert = std::string::npos;
  while (std::getline(in, line)) {
    // getline splits only on '\n', so the '\r' of each "\r\n" pair is stripped here and added back
    // on insert.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (line.front() == '[') {
      // The header is searched for with its line end, so a match is the whole header line and not
      // a header that merely starts the same way.
      const std::size_t header = ini.find(line + "\r\n");
      if (header == std::string::npos) {
        ini += line + "\r\n";
        insert = ini.size();
      } else {
        // Here `insert` is the position just past the header's "\r\n". For "[SMTP Alarm]" at
        // offset 0 (12 characters), insert is 14. Each later key goes there, and the position then
        // advances past the inserted line, so the keys keep their order.
        insert = header + line.size() + 2;
      }
      continue;
    }
    ini.insert(insert, line + "\r\n");
    insert += line.size() + 2;
  }
  return ini;
}

class FormAlarmingTest : public OptionsFixture {
 protected:
  // Every test starts from a file in which all six channels are enabled and pass every check.
  void SetUp() override {
    OptionsFixture::SetUp();
    LoadIni(kValidChannels);
  }
  // Entering a settings control is what enables OK (see the test near the end of the file), and
  // clicking a disabled button does nothing, so the Enter must come first.
  static void PressApply(TFormAlarmingSettings& w) {
    Enter(Edit(w, "TntEditSMTPMailAgent"));
    Button(w, "TntButtonOK").click();
  }
  // Hiding and showing again runs the window's show path. That path reloads the stored values,
  // disables OK again and clears the status text, as the tests below rely on.
  static void Reshow(TFormAlarmingSettings& w) {
    w.hide();
    w.show();
  }
  static QString Memo(QWidget& w, const char* name) {
    return Child<QPlainTextEdit>(w, name).toPlainText();
  }
  // A text box or the multi-line URL box.
  static void SetField(QWidget& w, const char* name, const char* text) {
    // Only the URL box is a multi-line QPlainTextEdit; for every other name findChild returns null
    // and the line edit is used.
    if (auto* memo = w.findChild<QPlainTextEdit*>(name)) {
      memo->setPlainText(text);
    } else {
      Edit(w, name).setText(text);
    }
  }
};

// Every check of the six channels in the order they run: a value that fails
// it, one that passes, and what the failure shows.
struct AlarmCheck {
  // Object name of the control that is set to `bad` and later to `good`.
  const char* field;
  const char* bad;
  const char* good;
  std::string text;
  // Expected index of the main channel tabs after the check fails: 0 for SMTP up to 5 for SNPP.
  int page;
  int sub_page;  // -1: none
  // Object name expected to hold the focus. For the SMSC IP check this is the SMS enable box, not
  // the host edit.
  const char* focus;
  bool post_only = false;  // checked only for the "Post" method
};

const std::vector<AlarmCheck>& AlarmChecks() {
  // Each suffix is joined to a field caption to give the exact box text, e.g. "SMTP Port" + bad.
  const std::string empty = " field is empty.", bad = " is invalid integer or empty.";
  const std::string port = " must be from 1 to 65535.", email = " is invalid e-mail address.";
  // The agent's own port: 0 lets the system choose.
  const std::string local_port = " must be from 0 to 65535.";
  // The table is built once on the first call and the same reference is returned after that. The
  // row order is the order in which Apply runs the checks. When a field has two rows, the first
  // row's `good` is the second row's `bad`. For example, SMTP Port "25x" fails the integer check,
  // its good value "0" then fails the 1..65535 range, and "2525" passes. "9999999999" overflows an
  // int and is reported as an invalid integer.
  static const std::vector<AlarmCheck> checks = {
      {"TntEditSMTPHost", "", "127.0.0.1", "SMTP IP/Address" + empty, 0, -1, "TntEditSMTPHost"},
      {"TntEditSMTPPort", "25x", "0", "SMTP Port" + bad, 0, -1, "TntEditSMTPPort"},
      {"TntEditSMTPPort", "0", "2525", "SMTP Port" + port, 0, -1, "TntEditSMTPPort"},
      {"TntEditEmailAddress", "", "ops", "SMTP Destination Email" + empty, 0, -1,
       "TntEditEmailAddress"},
      {"TntEditEmailAddress", "ops", "ops@example.org", "SMTP Destination Email" + email, 0, -1,
       "TntEditEmailAddress"},
      {"TntEditSMTPFromAddress", "", "example.org", "SMTP From Address" + empty, 0, -1,
       "TntEditSMTPFromAddress"},
      {"TntEditSMTPFromAddress", "example.org", "o@example.org", "SMTP From Address" + email, 0, -1,
       "TntEditSMTPFromAddress"},
      {"TntEditSMTPTimeout", "", "5000", "SMTP Timeout" + bad, 0, -1, "TntEditSMTPTimeout"},
      {"TntEditSMTPReadTimeout", "5 s", "5000", "SMTP Read Timeout" + bad, 0, -1,
       "TntEditSMTPReadTimeout"},
      {"TntEditSMSHost", "", "127.0.0.1", "SMSC IP" + empty, 1, -1, "CheckBoxSMS"},
      {"TntEditSMSPort", "", "65536", "SMSC Port" + bad, 1, -1, "TntEditSMSPort"},
      {"TntEditSMSPort", "65536", "2775", "SMSC Port" + port, 1, -1, "TntEditSMSPort"},
      {"TntEditSMSTimeout", "x", "5000", "SMS Timeout" + bad, 1, -1, "TntEditSMSTimeout"},
      {"TntEditSMSSendingPhone", "", "5550100", "SMSC Phone Number" + empty, 1, -1,
       "TntEditSMSSendingPhone"},
      {"EditSMSVersion", "3.4", "34", "SMSC Version" + bad, 1, 1, "EditSMSVersion"},
      {"EditSMSTON", "", "1", "SMSC TON" + bad, 1, 1, "EditSMSTON"},
      {"EditSMSNPI", "one", "1", "SMSC NPI" + bad, 1, 1, "EditSMSNPI"},
      {"EditSMSDestTON", "x", "1", "SMSC Dest. TON" + bad, 1, 2, "EditSMSDestTON"},
      {"EditSMSDestNPI", "", "1", "SMSC Dest. NPI" + bad, 1, 2, "EditSMSDestNPI"},
      {"EditSMSOrigTON", "-", "1", "SMSC Orig. TON" + bad, 1, 2, "EditSMSOrigTON"},
      {"EditSMSOrigNPI", "", "1", "SMSC Orig. NPI" + bad, 1, 2, "EditSMSOrigNPI"},
      {"TntEditHTTPSMSHost", "", "http://127.0.0.1/send", "HTTP-SMS URL" + empty, 2, -1,
       "TntEditHTTPSMSHost"},
      {"TntEditHTTPSMSPort", "", "-80", "HTTP-SMS Port" + bad, 2, -1, "TntEditHTTPSMSPort"},
      {"TntEditHTTPSMSPort", "-80", "80", "HTTP-SMS Port" + port, 2, -1, "TntEditHTTPSMSPort"},
      {"TntEditHTTPSMSMSISDNValue", "", "5550100", "HTTP-SMS Phone No" + empty, 2, -1,
       "TntEditHTTPSMSMSISDNValue"},
      {"TntEditHTTPSMSTimeout", "x", "5000", "HTTP-SMS Timeout" + bad, 2, -1,
       "TntEditHTTPSMSTimeout"},
      {"TntEditHTTPSMSReadTimeout", "", "5000", "HTTP-SMS Read Timeout" + bad, 2, -1,
       "TntEditHTTPSMSReadTimeout"},
      {"TntEditHTTPSMSProxyPort", "80a", "3128", "HTTP-SMS Proxy Port" + bad, 2, 3,
       "TntEditHTTPSMSProxyPort"},
      {"TntEditHTTPSMSMSISDNField", "", "to", "HTTP-SMS MSISDN" + empty, 2, 0,
       "TntEditHTTPSMSMSISDNField", true},
      {"TntEditHTTPSMSMESSAGEField", "", "text", "HTTP-SMS MESSAGE" + empty, 2, 0,
       "TntEditHTTPSMSMESSAGEField", true},
      {"TntEditSysLogHost", "", "127.0.0.1", "SysLog IP" + empty, 3, -1, "TntEditSysLogHost"},
      {"TntEditSysLogPort", "", "70000", "SysLog Port" + bad, 3, -1, "TntEditSysLogPort"},
      {"TntEditSysLogPort", "70000", "514", "SysLog Port" + port, 3, -1, "TntEditSysLogPort"},
      {"TntEditSysLogTimeout", "1e3", "5000", "SysLog Timeout" + bad, 3, -1,
       "TntEditSysLogTimeout"},
      {"TntEditSNMPHost", "", "127.0.0.1", "SNMP IP" + empty, 4, -1, "TntEditSNMPHost"},
      {"TntEditSNMPPort", "", "70000", "SNMP Port" + bad, 4, -1, "TntEditSNMPPort"},
      {"TntEditSNMPPort", "70000", "-1", "SNMP Port" + local_port, 4, -1, "TntEditSNMPPort"},
      {"TntEditSNMPPort", "-1", "0", "SNMP Port" + local_port, 4, -1, "TntEditSNMPPort"},
      {"TntEditSNMPTrapPort", "x", "65536", "SNMP Trap Port" + bad, 4, -1, "TntEditSNMPTrapPort"},
      {"TntEditSNMPTrapPort", "65536", "162", "SNMP Trap Port" + port, 4, -1,
       "TntEditSNMPTrapPort"},
      {"TntEditSNMPTrapOID", "", "6.1", "SNMP Trap OID" + empty, 4, -1, "TntEditSNMPTrapOID"},
      {"TntEditSNPPHost", "", "127.0.0.1", "SNPP IP" + empty, 5, -1, "TntEditSNPPHost"},
      {"TntEditSNPPPort", "", "0", "SNPP Port" + bad, 5, -1, "TntEditSNPPPort"},
      {"TntEditSNPPPort", "0", "7777", "SNPP Port" + port, 5, -1, "TntEditSNPPPort"},
      {"TntEditSNPPPagerID", "", "77", "SNPP Pager ID" + empty, 5, -1, "TntEditSNPPPagerID"},
      {"TntEditSNPPTimeout", "", "5000", "SNPP Connection Timeout" + bad, 5, -1,
       "TntEditSNPPTimeout"},
      {"TntEditSNPPReadTimeout", "9999999999", "5000", "SNPP Read Timeout" + bad, 5, -1,
       "TntEditSNPPReadTimeout"},
  };
  return checks;
}

TEST_F(FormAlarmingTest, EachCheckGivesItsTextPageSubPageAndFocus) {
  TFormAlarmingSettings w(host_);
  w.show();
  for (const AlarmCheck& c : AlarmChecks()) {
    // The HTTP-SMS method loaded from kValidChannels is "Get", so the two Post-only checks would
    // not run.
    if (c.post_only) continue;  // the method is "Get"
    SCOPED_TRACE(c.field);
    // Reshow restores the stored values, which are all valid because no failed Apply publishes
    // anything. This undoes the previous row's bad value, so only this row's field is bad.
    Reshow(w);
    // All tab controls are reset to 0 so that any page or sub-page seen afterwards was set by the
    // failing check.
    Pages(w, "TntPageControl").setCurrentIndex(0);
    Pages(w, "TntPageControlSMS").setCurrentIndex(0);
    Pages(w, "TntPageControlHTTPSMS").setCurrentIndex(0);
    const foundation::SettingsSnapshot before = CurrentSettings();
    log_.boxes.clear();
    SetField(w, c.field, c.bad);
    PressApply(w);
    ASSERT_EQ(log_.boxes.size(), 1u);
    EXPECT_EQ(log_.boxes[0], (Box{BoxKind::kInformation, c.text}));
    EXPECT_EQ(Pages(w, "TntPageControl").currentIndex(), c.page);
    if (c.page == 1) {
      // Where a check names no sub-page, the expected sub-page is the 0 set above.
      EXPECT_EQ(Pages(w, "TntPageControlSMS").currentIndex(), std::max(0, c.sub_page));
    }
    if (c.page == 2) {
      EXPECT_EQ(Pages(w, "TntPageControlHTTPSMS").currentIndex(), std::max(0, c.sub_page));
    }
    EXPECT_EQ(FocusName(w), c.focus);
    // Comparing snapshots checks that a failed Apply replaced none of the current settings.
    EXPECT_EQ(CurrentSettings(), before);
    // After a failed check, OK stays enabled so the user can retry.
    EXPECT_TRUE(Button(w, "TntButtonOK").isEnabled());
  }
}

TEST_F(FormAlarmingTest, WithEveryFieldBadEachApplyReportsTheNextCheckInOrder) {
  TFormAlarmingSettings w(host_);
  w.show();
  // With method index 1 ("Post"), the two Post-name checks join the sequence.
  List(w, "TntComboBoxHTTPSMSMethod").setCurrentIndex(1);  // "Post": its two checks run too
  // Backwards, so a field's first row sets its value.
  for (auto it = AlarmChecks().rbegin(); it != AlarmChecks().rend(); ++it) {
    SetField(w, it->field, it->bad);
  }
  const foundation::SettingsSnapshot before = CurrentSettings();
  // One line per Apply: the message, the page, the sub-page where the check
  // names one, and the control with the focus; then the field is put right.
  auto line = [](const std::string& text, int page, const std::string& sub,
                 const std::string& focus) {
    return text + " | page " + std::to_string(page) + " | sub " + sub + " | " + focus;
  };
  std::vector<std::string> seen, expected;
  // Each Apply must stop at exactly this row's check. Setting the row's good value then moves the
  // field on to its next row's bad value, or to a passing one.
  for (const AlarmCheck& c : AlarmChecks()) {
    Pages(w, "TntPageControl").setCurrentIndex(0);
    Pages(w, "TntPageControlSMS").setCurrentIndex(0);
    // Sub-page 1 of HTTP-SMS is named by no check, so a check that selects its sub-page shows a
    // change.
    Pages(w, "TntPageControlHTTPSMS").setCurrentIndex(1);  // a sub-page no check names
    log_.boxes.clear();
    PressApply(w);
    // At most one box per Apply; an Apply with no box is recorded as "(no box)" in the compared
    // lines, so that case does not index an empty log.
    EXPECT_LE(log_.boxes.size(), 1u);
    const int page = Pages(w, "TntPageControl").currentIndex();
    std::string sub = "-";
    if (c.sub_page >= 0) {
      // Only the SMS and HTTP-SMS pages name sub-pages, so the page shown picks which sub-tab
      // control to read.
      const char* pages = page == 1 ? "TntPageControlSMS" : "TntPageControlHTTPSMS";
      sub = std::to_string(Pages(w, pages).currentIndex());
    }
    seen.push_back(
        line(log_.boxes.empty() ? "(no box)" : log_.boxes[0].text, page, sub, FocusName(w)));
    expected.push_back(
        line(c.text, c.page, c.sub_page >= 0 ? std::to_string(c.sub_page) : "-", c.focus));
    SetField(w, c.field, c.good);
  }
  // Comparing the whole sequence at once shows every misplaced check in a single diff.
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(CurrentSettings(), before) << "no Apply that failed a check published anything";
  log_.boxes.clear();
  // With every field now good, Apply passes all checks and publishes. The two values checked come
  // from the last good values in the table: SNPP Read Timeout "5000" and MESSAGE field "text".
  PressApply(w);
  EXPECT_TRUE(log_.boxes.empty());
  EXPECT_EQ(w.StatusText().toStdString(), "Option settings saved.");
  EXPECT_EQ(CurrentSettings()->SnppReadTimeout, 5000);
  EXPECT_EQ(CurrentSettings()->HttpSmsMESSAGEFieldName, "text");
}

TEST_F(FormAlarmingTest, OnlyEnabledChannelsAreCheckedInPageOrder) {
  TFormAlarmingSettings w(host_);
  w.show();
  // SMTP and SMS both bad: SMTP speaks first.
  Edit(w, "TntEditSMSHost").clear();
  // Two bad fields are left at once; the box names SMTP because its page comes first.
  Edit(w, "TntEditSMTPPort").clear();
  PressApply(w);
  ASSERT_EQ(log_.boxes.size(), 1u);
  EXPECT_EQ(log_.boxes[0].text, "SMTP Port is invalid integer or empty.");
  // SMTP off: its bad field is no longer checked, SMS is.
  CheckBox(w, "CheckBoxSMTP").setChecked(false);
  Edit(w, "TntEditSMTPPort").setText("25");
  Edit(w, "TntEditSMTPHost").clear();
  PressApply(w);
  // The log is not cleared here, so the latest box is at the back.
  EXPECT_EQ(log_.boxes.back().text, "SMSC IP field is empty.");
  // Post names are checked only for the "Post" method, on sub-page 0.
  Edit(w, "TntEditSMSHost").setText("127.0.0.1");
  // With the "Get" method an empty proxy port passes. Apply writes "0" back into the box and saves
  // 0.
  Edit(w, "TntEditHTTPSMSProxyPort").clear();
  log_.boxes.clear();
  PressApply(w);
  EXPECT_TRUE(log_.boxes.empty()) << "Get with empty Post names passes";
  EXPECT_EQ(Edit(w, "TntEditHTTPSMSProxyPort").text().toStdString(), "0");
  EXPECT_EQ(CurrentSettings()->HttpSmsProxyPort, 0);
  // The disabled SMTP channel is still saved, with Enable off.
  EXPECT_FALSE(CurrentSettings()->SmtpEnable);
  List(w, "TntComboBoxHTTPSMSMethod").setCurrentIndex(1);
  // Starting on sub-page 2 shows that the MSISDN check moves the HTTP-SMS tabs to sub-page 0.
  Pages(w, "TntPageControlHTTPSMS").setCurrentIndex(2);
  PressApply(w);
  ASSERT_EQ(log_.boxes.size(), 1u);
  EXPECT_EQ(log_.boxes[0].text, "HTTP-SMS MSISDN field is empty.");
  EXPECT_EQ(Pages(w, "TntPageControlHTTPSMS").currentIndex(), 0);
  EXPECT_EQ(FocusName(w), "TntEditHTTPSMSMSISDNField");
  Edit(w, "TntEditHTTPSMSMSISDNField").setText("to");
  PressApply(w);
  EXPECT_EQ(log_.boxes.back().text, "HTTP-SMS MESSAGE field is empty.");
  Edit(w, "TntEditHTTPSMSMESSAGEField").setText("text");
  PressApply(w);
  // The method is saved with the "Post" spelling used by the list.
  EXPECT_EQ(CurrentSettings()->HttpSmsMethod, "Post");
  EXPECT_EQ(w.StatusText().toStdString(), "Option settings saved.");
}

TEST_F(FormAlarmingTest, TheSavedTextGoesWithAFailedApplyAndAtTheNextShow) {
  TFormAlarmingSettings w(host_);
  w.show();
  PressApply(w);
  ASSERT_EQ(w.StatusText().toStdString(), "Option settings saved.");
  Edit(w, "TntEditEmailAddress").setText("ops.example.org");
  // A failed check must also remove the "saved" status left by the earlier Apply.
  PressApply(w);
  ASSERT_EQ(log_.boxes.size(), 1u);
  EXPECT_EQ(log_.boxes[0].text, "SMTP Destination Email is invalid e-mail address.");
  EXPECT_TRUE(w.StatusText().isEmpty());
  Edit(w, "TntEditEmailAddress").setText("ops@example.org");
  PressApply(w);
  ASSERT_EQ(w.StatusText().toStdString(), "Option settings saved.");
  // Showing the window again clears a status left by a successful Apply.
  Reshow(w);
  EXPECT_TRUE(w.StatusText().isEmpty());
}

TEST_F(FormAlarmingTest, ABadNumberInADisabledChannelChangesNothing) {
  TFormAlarmingSettings w(host_);
  w.show();
  const foundation::SettingsSnapshot before = CurrentSettings();
  const std::string file = IniText();
  // SNPP is disabled, so its validation is skipped. "abc" then fails only in the conversion to an
  // integer while saving, which shows an ERR90005 error box instead of an information box.
  CheckBox(w, "CheckBoxSNPP").setChecked(false);
  Edit(w, "TntEditSNPPPort").setText("abc");
  // This valid edit in another channel must not be published either: the conversion failure
  // cancels the whole Apply.
  Edit(w, "TntEditSMTPHost").setText("mail.example.org");
  PressApply(w);
  ASSERT_EQ(log_.boxes.size(), 1u);
  EXPECT_EQ(log_.boxes[0],
            (Box{BoxKind::kError, "ERR90005 : 'abc' is not a valid integer value for SNPP Port"}));
  EXPECT_EQ(CurrentSettings(), before);
  EXPECT_EQ(CurrentSettings()->SmtpIP, "127.0.0.1") << "SMTP unchanged in memory";
  EXPECT_TRUE(CurrentSettings()->SnppEnable);
  EXPECT_EQ(IniText(), file) << "and on disk";
  EXPECT_TRUE(w.StatusText().isEmpty());
  EXPECT_TRUE(Button(w, "TntButtonOK").isEnabled());
  // The failing field's page is shown even though its channel is disabled.
  EXPECT_EQ(Pages(w, "TntPageControl").currentIndex(), 5) << "the field's page is shown";
  const std::vector<std::string> log = folder_->SystemLog();
  ASSERT_FALSE(log.empty());
  // The same message goes to the system log with an "[ERROR]" prefix.
  EXPECT_EQ(log.back(), "[ERROR] ERR90005 : 'abc' is not a valid integer value for SNPP Port");
}

TEST_F(FormAlarmingTest, ApplyWithoutEditsKeepsEverySettingAndTheFileBytes) {
  // Every non-default value the window loads is set, so a field that Apply drops or rewrites would
  // change the settings or the file bytes.
  LoadIni(ValidChannelsWith(
      "[SMTP Alarm]\r\nMailAgent=Ostrel\r\nAuthentication Type=1\r\nUsername=u\r\n"
      "Password=p w\r\nTimeout=100\r\nReadTimeout=200\r\n"
      "[SMS Alarm]\r\nOA=OSTREL\r\nAuthentication Enable=1\r\nUsername=sys\r\nPassword=pw\r\n"
      "Version=52\r\nSystemType=VMA\r\nTON=5\r\nNPI=0\r\nDestTON=2\r\nDestNPI=3\r\n"
      "OrigTON=4\r\nOrigNPI=6\r\nTimeout=300\r\n"
      "[HTTP-SMS Alarm]\r\nPort=8080\r\nMethod=Post\r\nAuthentication Enable=1\r\n"
      "Username=hu\r\nPassword=hp\r\nProxyServer=proxy\r\nProxyPort=3128\r\n"
      "ProxyUsername=pu\r\nProxyPassword=pp\r\nMSISDN FieldName=to\r\n"
      "MESSAGE FieldName=text\r\nExtra Field1 Name=a\r\nExtra Field1 Value=1\r\n"
      "Extra Field2 Name=b\r\nExtra Field2 Value=2\r\nTimeout=400\r\nReadTimeout=500\r\n"
      "[SysLog Alarm]\r\nTimeout=600\r\n"
      "[SNMP Alarm]\r\nPort=1161\r\nTrapPort=1162\r\nLocalEngineID=80001f88\r\n"
      "Localhost=10.0.0.1\r\nVersion=3\r\nCommunity=public\r\nEnterprise=1.3.6.1.4.1.9\r\n"
      "Username=bob\r\nPassword=secret99\r\n"
      "[SNPP Alarm]\r\nPort=444\r\nTimeout=700\r\nReadTimeout=800\r\n"));
  // Rewriting the hand-made file through the writer first means the byte comparison below does not
  // fail on layout alone.
  ASSERT_TRUE(foundation::SaveConfig({800, 600}));  // the file in the writer's own layout
  const std::string file = IniText();
  TFormAlarmingSettings w(host_);
  w.show();
  // These spot checks show the loaded values reached the controls before Apply saves them back.
  EXPECT_TRUE(CheckBox(w, "CheckBoxSMTPAuthentication").isChecked());
  EXPECT_EQ(Edit(w, "TntEditHTTPSMSField2Value").text().toStdString(), "2");
  EXPECT_EQ(List(w, "TntComboBoxSNMPTrapCommunity").currentText().toStdString(), "public");
  PressApply(w);
  EXPECT_TRUE(log_.boxes.empty());
  EXPECT_EQ(IniText(), file);
  EXPECT_EQ(CurrentSettings()->SnmpCommunity, "public") << "a custom community survives";
}

TEST_F(FormAlarmingTest, ShowMapsSpecialCasesAndApplyMapsThemBack) {
  // The stored values are not what the controls hold directly: an authentication type of 7, a
  // lower-case method and an empty community.
  LoadIni(ValidChannelsWith(
      "[SMTP Alarm]\r\nAuthentication Type=7\r\n[HTTP-SMS Alarm]\r\nMethod=get\r\n"
      "[SNMP Alarm]\r\nCommunity=\r\n"));
  TFormAlarmingSettings w(host_);
  w.show();
  // Any non-zero authentication type shows as checked.
  EXPECT_TRUE(CheckBox(w, "CheckBoxSMTPAuthentication").isChecked());
  EXPECT_EQ(List(w, "TntComboBoxHTTPSMSMethod").currentText().toStdString(), "Post")
      << "the channel sends GET only for \"Get\"";
  EXPECT_EQ(List(w, "TntComboBoxSNMPTrapCommunity").currentText().toStdString(), "");
  CheckBox(w, "CheckBoxSMTPAuthentication").setChecked(false);
  // The method is shown as "Post", so its two field names must be filled to pass the checks.
  Edit(w, "TntEditHTTPSMSMSISDNField").setText("to");
  Edit(w, "TntEditHTTPSMSMESSAGEField").setText("text");
  // Line breaks typed into the URL are dropped, not written.
  Child<QPlainTextEdit>(w, "TntEditHTTPSMSHost")
      .setPlainText("http://127.0.0.1/send?to=$MSISDN\r\n&text=$MESSAGE\n");
  PressApply(w);
  EXPECT_TRUE(log_.boxes.empty());
  // Unchecking authentication saves 0, not the stored 7.
  EXPECT_EQ(CurrentSettings()->SmtpAuthenticationType, 0);
  EXPECT_EQ(CurrentSettings()->HttpSmsMethod, "Post");
  EXPECT_EQ(CurrentSettings()->SnmpCommunity, "");
  EXPECT_EQ(CurrentSettings()->HttpSmsURL, "http://127.0.0.1/send?to=$MSISDN&text=$MESSAGE");
  // The URL line in the written file ends with a bare "\n".
  EXPECT_NE(IniText().find("URL=http://127.0.0.1/send?to=$MSISDN&text=$MESSAGE\n"),
            std::string::npos);
  // After Apply, the box shows the URL as saved, with its breaks removed.
  EXPECT_EQ(Memo(w, "TntEditHTTPSMSHost").toStdString(),
            "http://127.0.0.1/send?to=$MSISDN&text=$MESSAGE");
  // A URL of line breaks only is an empty URL.
  Child<QPlainTextEdit>(w, "TntEditHTTPSMSHost").setPlainText("\n\n");
  PressApply(w);
  EXPECT_EQ(log_.boxes.back(), (Box{BoxKind::kInformation, "HTTP-SMS URL field is empty."}));
}

TEST_F(FormAlarmingTest, SnmpVersionPairsKeepTheirSlotsThroughEverySwitch) {
  struct Case {
    int stored_version;
    // A list index i selects SNMP version i + 1.
    std::vector<int> selections;  // list indexes: 0 "1", 1 "2c", 2 "3"
    // For version 3 the Enterprise box holds the password, so text typed there goes to whichever
    // field the shown version maps it to.
    const char* typed;            // into the Enterprise box at the end, or nullptr
    std::string enterprise, password;
  };
  // Two cases show this. Stored 1 switched to 3 with "pw2" typed changes only the password. Stored
  // 1 through 3, 2 and back to 1 with "ent3" typed changes only the enterprise. Every other value
  // must survive the switches unchanged.
  const Case cases[] = {
      {1, {}, nullptr, "ent", "pw"},        {2, {}, nullptr, "ent", "pw"},
      {3, {}, nullptr, "ent", "pw"},        {1, {2}, nullptr, "ent", "pw"},
      {1, {1, 2, 0}, nullptr, "ent", "pw"}, {3, {0, 2}, nullptr, "ent", "pw"},
      {3, {1}, nullptr, "ent", "pw"},       {2, {0}, "ent2", "ent2", "pw"},
      {1, {2}, "pw2", "ent", "pw2"},        {1, {2, 1, 0}, "ent3", "ent3", "pw"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("stored " + std::to_string(c.stored_version) + ", " +
                 std::to_string(c.selections.size()) + " switches");
    LoadIni(ValidChannelsWith("[SNMP Alarm]\r\nVersion=" + std::to_string(c.stored_version) +
                              "\r\nCommunity=tarvik\r\nEnterprise=ent\r\nUsername=bob\r\n"
                              "Password=pw\r\n"));
    TFormAlarmingSettings w(host_);
    w.show();
    QComboBox& version = List(w, "TntComboBoxSNMPVersion");
    QLineEdit& box = Edit(w, "TntEditSNMPTrapEnterprise");
    int shown = c.stored_version;
    for (int index : c.selections) {
      version.setCurrentIndex(index);
      // The selection handler is called directly after each index change, as it would be after a
      // user's choice.
      w.TntComboBoxSNMPVersionSelect();
      shown = index + 1;
    }
    // The layout is that of the version shown, from the first show on (the
    // page itself may be hidden behind another).
    EXPECT_EQ(!Child<QLabel>(w, "LabelV1TrapFormat").isHidden(), shown == 1);
    EXPECT_EQ(!List(w, "TntComboBoxSNMPTrapCommunity").isHidden(), shown == 1);
    EXPECT_EQ(!Edit(w, "TntEditSNMPUsername").isHidden(), shown == 3);
    // Version 2 hides the shared box; versions 1 and 3 show it, holding the enterprise or the
    // password.
    EXPECT_EQ(!box.isHidden(), shown != 2);
    if (shown == 1) {
      EXPECT_EQ(box.text().toStdString(), "ent");
    }
    if (shown == 3) {
      EXPECT_EQ(box.text().toStdString(), "pw");
      EXPECT_EQ(Child<QLabel>(w, "LabelSNMPCommunity").text().toStdString(), "Username");
      EXPECT_EQ(Child<QLabel>(w, "LabelSNMPEnterprise").text().toStdString(), "Password");
      // In the version 3 layout the username edit sits at x = 135.
      EXPECT_EQ(Edit(w, "TntEditSNMPUsername").x(), 135);
    }
    if (c.typed) box.setText(c.typed);
    PressApply(w);
    const foundation::Settings& s = *CurrentSettings();
    EXPECT_EQ(s.SnmpVersion, shown);
    EXPECT_EQ(s.SnmpEnterprise, c.enterprise);
    EXPECT_EQ(s.SnmpPassword, c.password);
    // Community and username are never touched by the version switches.
    EXPECT_EQ(s.SnmpCommunity, "tarvik");
    EXPECT_EQ(s.SnmpUsername, "bob");
    Reshow(w);
    // The version just saved is the one selected on the next show.
    EXPECT_EQ(version.currentIndex(), shown - 1) << "the next show selects it";
  }
}

TEST_F(FormAlarmingTest, EnableBoxesGovernTheirPagesAndTheTestButton) {
  TFormAlarmingSettings w(host_);
  w.show();
  QPushButton& test = Button(w, "TntButtonTest");
  const char* captions[] = {"Test Connection [Email]",       "Test Connection [SMS]",
                            "Test Connection [SMS by HTTP]", "Test Connection [SysLog]",
                            "Test Connection [SNMP]",        "Test Connection [SNPP]"};
  const char* boxes[] = {"CheckBoxSMTP",   "CheckBoxSMS",  "CheckBoxHTTPSMS",
                         "CheckBoxSysLog", "CheckBoxSNMP", "CheckBoxSNPP"};
  // A null entry marks a page whose group is not checked here.
  const char* groups[] = {"TntPanelSMTP",   "TntPanelSMPP", nullptr,
                          "TntPanelSysLog", nullptr,        "TntGroupBoxSNPP"};
  // With SysLog off, only page 3 has its Test button and group disabled.
  CheckBox(w, "CheckBoxSysLog").setChecked(false);
  for (int page = 0; page < 6; ++page) {
    SCOPED_TRACE(page);
    Pages(w, "TntPageControl").setCurrentIndex(page);
    EXPECT_EQ(test.text().toStdString(), captions[page]);
    EXPECT_EQ(test.isEnabled(), page != 3);
    if (groups[page]) {
      EXPECT_EQ(Child<QWidget>(w, groups[page]).isEnabled(), page != 3);
    }
  }
  // On the SNMP page its box switches the Test button at once.
  Pages(w, "TntPageControl").setCurrentIndex(4);
  CheckBox(w, boxes[4]).setChecked(false);
  EXPECT_FALSE(test.isEnabled());
  // Turning SNMP off also disables its version list.
  EXPECT_FALSE(List(w, "TntComboBoxSNMPVersion").isEnabled());
  CheckBox(w, boxes[4]).setChecked(true);
  EXPECT_TRUE(test.isEnabled());

  // Credentials follow Enable and authentication together; Post pages follow the method.
  EXPECT_FALSE(Edit(w, "TntEditSMTPUsername").isEnabled());
  CheckBox(w, "CheckBoxSMTPAuthentication").setChecked(true);
  EXPECT_TRUE(Edit(w, "TntEditSMTPPassword").isEnabled());
  CheckBox(w, "CheckBoxSMTP").setChecked(false);
  EXPECT_FALSE(Edit(w, "TntEditSMTPPassword").isEnabled());
  EXPECT_FALSE(Edit(w, "TntEditSMTPHost").isEnabled());
  EXPECT_EQ(Edit(w, "TntEditSMTPHost").text().toStdString(), "127.0.0.1") << "values stay";
  // The Post field-name tab is disabled while the method is "Get".
  EXPECT_FALSE(Child<QWidget>(w, "TntTabSheetPostFieldName").isEnabled());
  List(w, "TntComboBoxHTTPSMSMethod").setCurrentIndex(1);
  EXPECT_TRUE(Child<QWidget>(w, "TntTabSheetPostExtraFields").isEnabled());
  CheckBox(w, "CheckBoxHTTPSMS").setChecked(false);
  EXPECT_FALSE(Child<QWidget>(w, "TntTabSheetPostExtraFields").isEnabled());
  EXPECT_FALSE(Edit(w, "TntEditHTTPSMSPort").isEnabled());
  EXPECT_TRUE(Edit(w, "TntEditHTTPSMSMSISDNValue").isEnabled()) << "Phone No is never switched";

  // Disabled channels are still saved, with their values.
  for (const char* b : boxes) CheckBox(w, b).setChecked(false);
  Edit(w, "TntEditSNPPPagerID").setText("88");
  PressApply(w);
  EXPECT_FALSE(CurrentSettings()->SnppEnable);
  EXPECT_EQ(CurrentSettings()->SnppPagerID, "88");
  EXPECT_EQ(CurrentSettings()->SmtpIP, "127.0.0.1");
}

// Records each page sent and whether that page's checks pass on the values on screen, then sets a
// status so the test can see the send happened.
class RecordingTestSends final : public manager::AlarmTestSends {
 public:
  void Send(TFormAlarmingSettings& window, AlarmPage page) override {
    pages.push_back(page);
    valid.push_back(window.ValidatePage(page));
    window.ShowWindowStatus(QStringLiteral("sent"));
  }
  std::vector<AlarmPage> pages;
  std::vector<bool> valid;
};

TEST_F(FormAlarmingTest, TestSendsThePageShownThroughThePluggedSends) {
  TFormAlarmingSettings w(host_);
  auto sends = std::make_unique<RecordingTestSends>();
  RecordingTestSends& seen = *sends;
  w.SetTestSends(std::move(sends));
  w.show();
  Pages(w, "TntPageControl").setCurrentIndex(3);
  Button(w, "TntButtonTest").click();
  Pages(w, "TntPageControl").setCurrentIndex(5);
  Edit(w, "TntEditSNPPPagerID").clear();  // the values on screen, not the saved ones
  Button(w, "TntButtonTest").click();
  EXPECT_EQ(seen.pages, (std::vector<AlarmPage>{manager::kPageSysLog, manager::kPageSnpp}));
  // The SNPP validation fails on the cleared pager ID and shows its usual box; the send is still
  // called.
  EXPECT_EQ(seen.valid, (std::vector<bool>{true, false}));
  EXPECT_EQ(log_.boxes.back().text, "SNPP Pager ID field is empty.");
  EXPECT_EQ(w.StatusText().toStdString(), "sent");
}

// Records each call and throws whenever a topic is given, so the window's fallback to the whole
// help file with an empty topic is exercised.
class ThrowingHelp final : public manager::HelpViewer {
 public:
  void ShowHelp(const std::string& file, const std::string& topic) override {
    calls.push_back(file + "#" + topic);
    if (!topic.empty()) throw std::runtime_error("no viewer for topics");
  }
  std::vector<std::string> calls;
};

TEST_F(FormAlarmingTest, HelpOpensThePageTopicAndFallsBackToTheWholeHelp) {
  foundation::UpdateSettings(
      [](foundation::Settings& s) { s.HelpFile = "/opt/o/help/index.html"; });
  TFormAlarmingSettings w(host_);
  w.show();
  const char* topics[] = {"emailalarm.htm",  "smsalarm.htm",  "smsbyhttpalarm.htm",
                          "syslogalarm.htm", "snmpalarm.htm", "pageralarm.htm"};
  for (int page = 0; page < 6; ++page) {
    Pages(w, "TntPageControl").setCurrentIndex(page);
    Button(w, "ButtonHelp").click();
    // Each page opens its own topic, joined to the help file with "#".
    EXPECT_EQ(log_.help.back(), std::string("/opt/o/help/index.html#") + topics[page]);
  }
  auto help = std::make_unique<ThrowingHelp>();
  ThrowingHelp& calls = *help;
  // Replacing the seam after the window exists still affects the next click, as the expected calls
  // show.
  seams_.help = std::move(help);
  Pages(w, "TntPageControl").setCurrentIndex(2);
  Button(w, "ButtonHelp").click();
  // The first call, with a topic, throws; the window then retries with no topic.
  EXPECT_EQ(calls.calls, (std::vector<std::string>{"/opt/o/help/index.html#smsbyhttpalarm.htm",
                                                   "/opt/o/help/index.html#"}));
}

TEST_F(FormAlarmingTest, EnteringAnySettingsControlEnablesApplyButNotTheTestMessages) {
  TFormAlarmingSettings w(host_);
  w.show();
  for (const char* name :
       {"TntComboBoxSNMPVersion", "TntEditSNMPTrapOID", "TntEditSNMPUsername",
        "TntComboBoxSNMPTrapCommunity", "TntEditSNMPTrapEnterprise", "TntEditSNPPPagerID",
        "CheckBoxSMSAuthentication", "TntComboBoxSysLogFacility", "TntEditHTTPSMSHost"}) {
    SCOPED_TRACE(name);
    Reshow(w);
    // Each Reshow disables OK again, so every control starts from a disabled OK.
    ASSERT_FALSE(Button(w, "TntButtonOK").isEnabled());
    Enter(Child<QWidget>(w, name));
    EXPECT_TRUE(Button(w, "TntButtonOK").isEnabled());
  }
  // Entering the test message and response boxes does not enable OK.
  for (const char* name : {"TntMemoSMTPMessage", "TntEditHTTPSMSMESSAGE", "TntMemoResponse"}) {
    SCOPED_TRACE(name);
    Reshow(w);
    Enter(Child<QWidget>(w, name));
    EXPECT_FALSE(Button(w, "TntButtonOK").isEnabled());
  }
}

TEST_F(FormAlarmingTest, ShowPresetsPortsAndCancelOnlyCloses) {
  TFormAlarmingSettings w(host_);
  // Before the first show, the preset defaults fill the boxes: port 2775, trap port 162, read
  // timeout 5000.
  w.PresetDefaults();
  EXPECT_EQ(Edit(w, "TntEditSMSPort").text().toStdString(), "2775");
  EXPECT_EQ(Edit(w, "TntEditSNMPTrapPort").text().toStdString(), "162");
  EXPECT_EQ(Edit(w, "TntEditHTTPSMSReadTimeout").text().toStdString(), "5000");
  w.show();
  // Showing replaces the preset with the stored value from the file.
  EXPECT_EQ(Edit(w, "TntEditSMSPort").text().toStdString(), "2776") << "the stored value";
  EXPECT_EQ(List(w, "TntComboBoxSysLogFacility").count(), 24);
  EXPECT_EQ(List(w, "TntComboBoxSysLogFacility").currentText().toStdString(), "Kernel");
  EXPECT_EQ(List(w, "TntComboBoxSysLogSeverity").currentText().toStdString(), "Emergency");
  EXPECT_EQ(Edit(w, "TntEditSMTPPassword").echoMode(), QLineEdit::Password);
  EXPECT_EQ(Edit(w, "TntEditHTTPSMSProxyPassword").echoMode(), QLineEdit::Normal);
  const foundation::SettingsSnapshot before = CurrentSettings();
  Edit(w, "TntEditSMTPHost").setText("changed");
  // Cancel hides the window, reports one close and a status line, and publishes nothing.
  Button(w, "TntButtonCancel").click();
  EXPECT_FALSE(w.isVisible());
  EXPECT_EQ(closed_, 1);
  EXPECT_EQ(status_.back(), "Updating option settings cancel.");
  EXPECT_EQ(CurrentSettings(), before);
  w.show();
  // The edit made before Cancel is gone; the next show reloads the stored host.
  EXPECT_EQ(Edit(w, "TntEditSMTPHost").text().toStdString(), "127.0.0.1");
}

TEST_F(FormAlarmingTest, AuthenticationPasswordsShowStarsTheOtherBoxesTheirText) {
  TFormAlarmingSettings w(host_);
  w.show();
  const struct {
    const char* box;
    const char* shown;
  } cases[] = {
      {"TntEditSMTPPassword", "*****"},
      {"TntEditSMSPassword", "*****"},
      {"TntEditHTTPSMSBasicAuthPassword", "*****"},
      {"TntEditHTTPSMSProxyPassword", "pa ss"},
      {"TntEditSNMPTrapEnterprise", "pa ss"},
  };
  // Only the three authentication passwords mask their text, one star per character ("pa ss" shows
  // as five stars); text() keeps the real value in every box.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.box);
    QLineEdit& box = Edit(w, c.box);
    box.setText(QStringLiteral("pa ss"));
    EXPECT_EQ(box.displayText().toStdString(), c.shown);
    EXPECT_EQ(box.text().toStdString(), "pa ss");
  }
}

TEST_F(FormAlarmingTest, TheWindowKeepsItsDesignedSize) {
  TFormAlarmingSettings w(host_);
  w.show();
  EXPECT_EQ(w.size(), QSize(522, 566));
  // A resize request leaves the fixed size unchanged.
  w.resize(800, 700);
  EXPECT_EQ(w.size(), QSize(522, 566)) << "fixed";
}

}  // namespace
}  // namespace ostrel::test
