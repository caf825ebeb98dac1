/*
 * Runs a connection test for one alarming page. It checks that the page's message field is filled,
 * lets the window validate the page, copies the page's fields into a plain value struct on the
 * main thread, then runs the matching sender off that thread. The sender's progress texts are
 * posted to the window's status line, and the final report fills the response memo and status.
 */
#include "manager/windows/window_test_sends.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>

#include "alarms/sms_text.h"
#include "manager/network/off_thread.h"
#include "ui_form_alarming_settings.h"

namespace ostrel::manager {
namespace {

// The S overloads turn each control's current text into a std::string, so the value structs hold
// only standard strings and flags.
std::string S(const QString& text) { return text.toStdString(); }
std::string S(const QLineEdit* box) { return S(box->text()); }
std::string S(const QPlainTextEdit* box) { return S(box->toPlainText()); }
std::string S(const QComboBox* list) { return S(list->currentText()); }

// Reads both kinds of message control; any other widget reads as empty.
QString Text(const QWidget* control) {
  if (auto* line = qobject_cast<const QLineEdit*>(control)) return line->text();
  if (auto* memo = qobject_cast<const QPlainTextEdit*>(control)) return memo->toPlainText();
  return {};
}

SmtpTestValues Smtp(Ui::TFormAlarmingSettings& f) {
  // Brace initialisation fills members in declaration order, so each list here must follow its
  // value struct's member order exactly.
  return {S(f.TntEditSMTPHost),        S(f.TntEditSMTPPort),
          S(f.TntEditEmailAddress),    S(f.TntEditSMTPMailAgent),
          S(f.TntEditSMTPFromAddress), f.CheckBoxSMTPAuthentication->isChecked(),
          S(f.TntEditSMTPUsername),    S(f.TntEditSMTPPassword),
          S(f.TntEditSMTPTimeout),     S(f.TntEditSMTPReadTimeout),
          S(f.TntMemoSMTPMessage)};
}

SmsTestValues Sms(Ui::TFormAlarmingSettings& f) {
  return {S(f.TntEditSMSHost),
          S(f.TntEditSMSPort),
          S(f.TntEditSMSSendingPhone),
          S(f.TntEditSMSTimeout),
          f.CheckBoxSMSAuthentication->isChecked(),
          S(f.TntEditSMSUsername),
          S(f.TntEditSMSPassword),
          S(f.EditSMSVersion),
          S(f.EditSMSSystemType),
          S(f.EditSMSTON),
          S(f.EditSMSNPI),
          S(f.TntEditSMSOA),
          S(f.EditSMSDestTON),
          S(f.EditSMSDestNPI),
          S(f.EditSMSOrigTON),
          S(f.EditSMSOrigNPI),
          S(f.TntMemoSMSMessage)};
}

HttpSmsTestValues HttpSms(Ui::TFormAlarmingSettings& f) {
  return {S(f.TntEditHTTPSMSHost),
          S(f.TntEditHTTPSMSPort),
          S(f.TntComboBoxHTTPSMSMethod),
          S(f.TntEditHTTPSMSMSISDNValue),
          S(f.TntEditHTTPSMSTimeout),
          S(f.TntEditHTTPSMSReadTimeout),
          S(f.TntEditHTTPSMSMSISDNField),
          S(f.TntEditHTTPSMSMESSAGEField),
          S(f.TntEditHTTPSMSField1Name),
          S(f.TntEditHTTPSMSField1Value),
          S(f.TntEditHTTPSMSField2Name),
          S(f.TntEditHTTPSMSField2Value),
          f.CheckBoxHTTPSMSAuthentication->isChecked(),
          S(f.TntEditHTTPSMSBasicAuthUsername),
          S(f.TntEditHTTPSMSBasicAuthPassword),
          S(f.TntEditHTTPSMSProxyServer),
          S(f.TntEditHTTPSMSProxyPort),
          S(f.TntEditHTTPSMSProxyUsername),
          S(f.TntEditHTTPSMSProxyPassword),
          S(f.TntEditHTTPSMSMESSAGE)};
}

SysLogTestValues SysLog(Ui::TFormAlarmingSettings& f) {
  return {S(f.TntEditSysLogHost),         S(f.TntEditSysLogPort),
          S(f.TntEditSysLogTimeout),      S(f.TntComboBoxSysLogFacility),
          S(f.TntComboBoxSysLogSeverity), S(f.TntMemoSysLogMessage)};
}

SnmpTestValues Snmp(Ui::TFormAlarmingSettings& f) {
  return {S(f.TntEditSNMPHost),           S(f.TntEditSNMPPort),
          S(f.TntEditSNMPTrapPort),       S(f.TntEditSNMPLocalEngineID),
          S(f.TntEditSNMPLocalhost),      S(f.TntComboBoxSNMPVersion),
          S(f.TntEditSNMPTrapOID),        S(f.TntComboBoxSNMPTrapCommunity),
          S(f.TntEditSNMPTrapEnterprise), S(f.TntEditSNMPUsername)};
}

SnppTestValues Snpp(Ui::TFormAlarmingSettings& f) {
  return {S(f.TntEditSNPPHost),    S(f.TntEditSNPPPort),        S(f.TntEditSNPPPagerID),
          S(f.TntEditSNPPTimeout), S(f.TntEditSNPPReadTimeout), S(f.TntMemoSNPPMessage)};
}

}  // namespace

void WindowTestSends::Send(TFormAlarmingSettings& window, AlarmPage page) {
  Ui::TFormAlarmingSettings& f = window.Form();
  struct Dispatch {
    QWidget* message;
    const char* name;
  };
  // table[page] needs kPageSmtp to be 0 and the six pages to follow this row order.
  const Dispatch table[] = {
      {f.TntMemoSMTPMessage, "Message"},     {f.TntMemoSMSMessage, "Message"},
      {f.TntEditHTTPSMSMESSAGE, "$MESSAGE"}, {f.TntMemoSysLogMessage, "Message"},
      {f.TntEditSNMPTrapOID, "Trap OID"},    {f.TntMemoSNPPMessage, "Message"},
  };
  // Pages outside SMTP to SNPP return without a box, a test or a status change.
  if (page < kPageSmtp || page > kPageSnpp) return;
  const Dispatch& d = table[page];
  // For example, an empty SNMP trap OID shows "Trap OID is empty. Please input this field for
  // testing connection.", focuses that field and skips the page checks.
  if (Text(d.message).isEmpty()) {
    boxes_.Show(BoxKind::kInformation, std::string(d.name) +
                                           " is empty. Please input this field for testing "
                                           "connection.");
    d.message->setFocus();
    return;
  }
  // A failed page check returns with no test and no status update from here.
  if (!window.ValidatePage(page)) return;

  // Intermediate texts come from the sending thread; the window shows them
  // on the main thread, which serves them while it waits.
  const StatusSink status = [&window](const std::string& text) {
    // Each text is copied into the posted call; only the window is held by reference.
    PostToWaitingThread([&window, text] { window.ShowWindowStatus(QString::fromStdString(text)); });
  };
  TestReport report;
  switch (page) {
    case kPageSmtp: {
      // The lambda captures v and report by reference, which holds because the main thread waits
      // until the sender returns.
      const SmtpTestValues v = Smtp(f);
      RunOffMainThread([&] { report = sends_.TestSMTP(v, status); });
      break;
    }
    case kPageSms: {
      const SmsTestValues v = Sms(f);
      RunOffMainThread([&] { report = sends_.TestSMS(v, status); });
      break;
    }
    case kPageHttpSms: {
      const HttpSmsTestValues v = HttpSms(f);
      RunOffMainThread([&] { report = sends_.TestHTTPSMS(v, status); });
      break;
    }
    case kPageSysLog: {
      const SysLogTestValues v = SysLog(f);
      RunOffMainThread([&] { report = sends_.TestSysLog(v, status); });
      break;
    }
    case kPageSnmp: {
      const SnmpTestValues v = Snmp(f);
      RunOffMainThread([&] { report = sends_.TestSNMP(v, status); });
      break;
    }
    case kPageSnpp: {
      const SnppTestValues v = Snpp(f);
      RunOffMainThread([&] { report = sends_.TestSNPP(v, status); });
      break;
    }
  }
  // Without a response the memo keeps its earlier text; a response is converted from alarm text to
  // UTF-16 first.
  if (report.response) {
    f.TntMemoResponse->setPlainText(
        QString::fromStdU16String(alarms::AlarmTextToWide(*report.response)));
  }
  // The report's status replaces any intermediate text, even when it is empty.
  window.ShowWindowStatus(QString::fromStdString(report.status));
}

}  // namespace ostrel::manager
