// TFormAlarmingSettings: the "Alarming Options" window, one page per alarm
// channel (e-mail, SMS over SMPP, SMS over HTTP, syslog forwarding, SNMP
// trap, pager).
//
// Each show fills the controls from the current settings snapshot and lays
// out the SNMP page for the stored version. Apply checks the enabled
// channels in page order and stops at the first bad field (information box,
// page and sub-page selected, control focused); otherwise every control of
// every channel is converted into a staging copy, clamped as the loaders
// clamp and published as one snapshot, then SysInit.ini is written. A
// conversion failure (a bad number in a disabled channel) shows ERR90005 and
// changes nothing. The SNMP version-1 pair (community, enterprise) and the
// version-3 pair (user, password) keep separate slots: switching the version
// shows the other pair's values and never copies one into the other.
//
// The Test button runs the test send of the active page through the
// AlarmTestSends plugged in with SetTestSends; the window only sets its
// caption and state (TntPageControlChange). Main thread only.
#pragma once

#include <QDialog>
#include <QString>
#include <memory>
#include <vector>

#include "foundation/settings.h"
#include "manager/options/field_checks.h"
#include "manager/windows/options_host.h"

namespace Ui {
class TFormAlarmingSettings;
}

namespace ostrel::manager {

class ApplyTrigger;
class TFormAlarmingSettings;

// The pages, in order.
enum AlarmPage : int {
  kPageSmtp = 0,
  kPageSms = 1,
  kPageHttpSms = 2,
  kPageSysLog = 3,
  kPageSnmp = 4,
  kPageSnpp = 5,
};

// The test sends of the Test button. Send runs on the main thread with the
// window whose controls hold the values to use (not the saved settings);
// it calls ValidatePage(page) itself before sending and reports through
// ShowWindowStatus and the page's own controls.
class AlarmTestSends {
 public:
  virtual ~AlarmTestSends() = default;
  virtual void Send(TFormAlarmingSettings& window, AlarmPage page) = 0;
};

class TFormAlarmingSettings final : public QDialog {
  Q_OBJECT
 public:
  explicit TFormAlarmingSettings(OptionsHost host, QWidget* parent = nullptr);
  ~TFormAlarmingSettings() override;

  // Handlers.
  void FormCreate();
  void FormShow();
  void TntButtonOKClick();
  void TntButtonCancelClick();
  void TntButtonTestClick();
  void ButtonHelpClick();
  void CheckBoxSMTPClick();
  void CheckBoxSMSClick();
  void CheckBoxHTTPSMSClick();
  void CheckBoxSysLogClick();
  void CheckBoxSNMPClick();
  void CheckBoxSNPPClick();
  void CheckBoxSMTPAuthenticationClick();
  void CheckBoxSMSAuthenticationClick();
  void CheckBoxHTTPSMSAuthenticationClick();
  void TntComboBoxHTTPSMSMethodChange();
  void TntComboBoxSNMPVersionSelect();
  void TntPageControlChange();
  void enableApplyButton();
  void FormClose();

  // Routines.
  void PresetDefaults();
  bool ValidateAll();
  bool ValidateSMTP();
  bool ValidateSMS();
  bool ValidateHTTPSMS();
  bool ValidateSysLog();
  bool ValidateSNMP();
  bool ValidateSNPP();
  // The check of one page's channel, as the test sends call it.
  bool ValidatePage(AlarmPage page);
  // True when the settings were published and the file written.
  bool SaveAlarmSettings();

  AlarmPage ActivePage() const;
  // Panel 0 of the window's status bar.
  void ShowWindowStatus(const QString& text);
  QString StatusText() const;
  void SetTestSends(std::unique_ptr<AlarmTestSends> sends);
  Ui::TFormAlarmingSettings& Form() { return *ui_; }

  // The help page of each page, in the installation's help folder.
  static const char* HelpTopic(AlarmPage page);

 protected:
  void showEvent(QShowEvent* event) override;
  // Every way of closing (Cancel, Escape, the close box) ends here.
  void done(int result) override;

 private:
  void bindEvents();
  void FillFrom(const foundation::Settings& s);
  // Line breaks out of the URL box, "0" into an empty proxy port.
  void TidyHttpFields();
  // `current` follows the field being converted, for the failure report.
  void StageInto(foundation::Settings& s, QWidget*& current);
  bool RunChecks(bool enabled, const std::vector<options::FieldCheck>& checks, QWidget* sub_pages);
  // Lays the SNMP page out for version 1, 2 or 3 and shows that version's
  // pair in the shared Enterprise box.
  void LayOutSnmp(int version);
  // The Enterprise box's text back into the slot of the version shown.
  void KeepSnmpSlot();

  std::unique_ptr<Ui::TFormAlarmingSettings> ui_;
  OptionsHost host_;
  ApplyTrigger* apply_trigger_ = nullptr;  // owned by the window
  std::unique_ptr<AlarmTestSends> test_sends_;
  int snmp_layout_ = 1;
  QString snmp_enterprise_;  // version 1
  QString snmp_password_;    // version 3
};

}  // namespace ostrel::manager
