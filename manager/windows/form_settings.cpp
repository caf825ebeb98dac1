/*
 * The options dialog: each time the program shows it, it fills its fields from the current
 * settings, and every edit to a watched field turns the OK (Apply) button on. OK validates the
 * fields, stages them into a settings copy and publishes it, installs or removes the service as
 * the new RunAsWinService says, then writes the settings file with the main window's size. The
 * host's callbacks (ShowStatus, Closed, MainWindowSize) are each optional and checked before use,
 * while its seams supply the message boxes, the folder chooser and the service control. Cancel,
 * the close box and every other way the dialog ends reach FormClose through done().
 */
#include "manager/windows/form_settings.h"

#include <QLabel>
#include <QShowEvent>
#include <QStatusBar>
#include <string>

#include "foundation/config_io.h"
#include "foundation/system_log.h"
#include "manager/options/integer_text.h"
#include "manager/options/options_texts.h"
#include "manager/options/settings_staging.h"
#include "manager/seams/win_service.h"
#include "manager/windows/apply_trigger.h"
#include "manager/windows/color_combo_box.h"
#include "manager/windows/fixed_layout_font.h"
#include "manager/windows/window_geometry.h"
#include "ui_form_settings.h"

namespace ostrel::manager {
namespace {

using foundation::Settings;
using options::ConvertInt32;
using options::ConvertText;
using options::FieldCheck;
using options::FieldTest;

// The size is passed explicitly because a string_view need not be null-terminated.
QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }
QString Q(const std::string& s) { return QString::fromStdString(s); }

// A 1..999 list (or another list by index): the item for value - 1, none
// when the value is outside the list.
void SelectValue(QComboBox& list, int32_t value) {
  // Worked values: 7 selects index 6; 0 gives -1 and clears the selection; 1000 in a 999-item list
  // gives index 999, which is not below count, so the selection is also cleared.
  const int index = value - 1;
  list.setCurrentIndex(index >= 0 && index < list.count() ? index : -1);
}

// The value of the selected item (index + 1); the stored value when none is
// selected, so a value the list cannot show survives Apply.
int32_t SelectedValue(const QComboBox& list, int32_t stored) {
  // Pairs with SelectValue: a stored 7 shows at index 6 and reads back as 7.
  return list.currentIndex() >= 0 ? list.currentIndex() + 1 : stored;
}

// Index i holds the text i + 1, which is the mapping SelectValue and SelectedValue rely on;
// clearing first keeps a second fill from doubling the list.
void FillNumbers(QComboBox& list) {
  QStringList numbers;
  numbers.reserve(999);
  for (int i = 1; i <= 999; ++i) numbers << QString::number(i);
  list.clear();
  list.addItems(numbers);
}

}  // namespace

// The window stays on top and has only a title and a close button; setupUi must run first because
// everything below reaches the form's widgets through ui_.
TFormSettings::TFormSettings(OptionsHost host, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint |
                          Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      ui_(std::make_unique<Ui::TFormSettings>()),
      host_(std::move(host)) {
  ui_->setupUi(this);
  SetUpOptionsWindow(*this, *ui_->TntStatusBar);

  // Position i pairs with FacilityColorName[i] in FillFrom and StageInto and with ColorList(i), so
  // this order is the facility order of the settings.
  color_lists_ = {ui_->TntComboBoxKernel,       ui_->TntComboBoxUserLevel,
                  ui_->TntComboBoxMailSystem,   ui_->TntComboBoxSystemDaemon,
                  ui_->TntComboBoxSecurityOne,  ui_->TntComboBoxSyslogd,
                  ui_->TntComboBoxLPR,          ui_->TntComboBoxNNTP,
                  ui_->TntComboBoxUUCP,         ui_->TntComboBoxClockDaemonOne,
                  ui_->TntComboBoxSecurityTwo,  ui_->TntComboBoxFTPDaemon,
                  ui_->TntComboBoxNTP,          ui_->TntComboBoxLogAudit,
                  ui_->TntComboBoxLogAlert,     ui_->TntComboBoxClockDaemonTwo,
                  ui_->TntComboBoxLocalUseZero, ui_->TntComboBoxLocalUseOne,
                  ui_->TntComboBoxLocalUseTwo,  ui_->TntComboBoxLocalUseThree,
                  ui_->TntComboBoxLocalUseFour, ui_->TntComboBoxLocalUseFive,
                  ui_->TntComboBoxLocalUseSix,  ui_->TntComboBoxLocalUseSeven};
  // One delegate draws the items of all 24 lists; the window owns it.
  auto* delegate = new ColorItemDelegate(this);
  for (QComboBox* list : color_lists_) list->setItemDelegate(delegate);
  // These lists are filled before the apply trigger exists, so filling them does not count as an
  // edit.
  for (QComboBox* list : {ui_->TntComboBoxSysLogHouseKeepDay, ui_->TntComboBoxShowLogItem,
                          ui_->TntComboBoxSysLogHouseKeep}) {
    FillNumbers(*list);
  }

  // The trigger is parented to the window and is built before bindEvents, which hands it the
  // widgets to watch.
  apply_trigger_ = new ApplyTrigger([this] { enableApplyButton(); }, this);
  bindEvents();
  FormCreate();
  CentreOnScreen(*this);
}

TFormSettings::~TFormSettings() = default;

// setChecked in FillFrom and ResetToDefaults also emits toggled when the state changes, so the
// group handlers run for programmatic changes as well as clicks.
void TFormSettings::bindEvents() {
  connect(ui_->TntButtonOK, &QPushButton::clicked, this, [this] { TntButtonOKClick(); });
  connect(ui_->TntButtonCancel, &QPushButton::clicked, this, [this] { TntButtonCancelClick(); });
  connect(ui_->TntButtonDefault, &QPushButton::clicked, this, [this] { TntButtonDefaultClick(); });
  connect(ui_->TntCheckBoxSysLogUDPEnable, &QCheckBox::toggled, this,
          [this] { TntCheckBoxSysLogUDPEnableClick(); });
  connect(ui_->TntCheckBoxSysLogTCPEnable, &QCheckBox::toggled, this,
          [this] { TntCheckBoxSysLogTCPEnableClick(); });
  connect(ui_->TntCheckBoxSysLogFileEnable, &QCheckBox::toggled, this,
          [this] { TntCheckBoxSysLogFileEnableClick(); });
  connect(ui_->TntSpeedButtonSysLogFile, &QToolButton::clicked, this,
          [this] { TntSpeedButtonSysLogFileClick(); });
  // enableApplyButton: every list, text field and check box of the pages,
  // and the Default button.
  for (QWidget* page : {ui_->TntTabSheetGeneral, ui_->TntTabSheetSysLog, ui_->TntTabSheetAlarming,
                        ui_->TntTabSheetFileBackup, ui_->TntTabSheetMessageFormat}) {
    // findChildren searches the whole subtree, so fields inside nested group boxes are watched
    // too; buttons such as the folder button are not, which is why their handlers mark the edit
    // themselves.
    for (QWidget* w : page->findChildren<QWidget*>()) {
      if (qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w) ||
          qobject_cast<QCheckBox*>(w)) {
        apply_trigger_->Watch(*w);
      }
    }
  }
  // Watching Default makes a reset count as an edit even when no value differs from the stored
  // one.
  apply_trigger_->Watch(*ui_->TntButtonDefault);
}

// ---- Showing ----

void TFormSettings::FormCreate() { ui_->TntPageControl->setCurrentIndex(0); }

// A spontaneous show comes from the window system, for example a restore from minimized; only a
// show made by the program refills the fields, so such a restore keeps unsaved edits.
void TFormSettings::showEvent(QShowEvent* event) {
  if (!event->spontaneous()) FormShow();
  QDialog::showEvent(event);
}

void TFormSettings::FormShow() {
  // The fields describe the settings as published at the moment of showing, not as they stood when
  // the dialog was built.
  FillFrom(*foundation::CurrentSettings());
  ShowOwnStatus(QString());
  if (host_.ShowStatus) host_.ShowStatus(Q(options::kUpdatingSettings));
  // Last, so nothing done while filling counts as an edit.
  ui_->TntButtonOK->setEnabled(false);
}

void TFormSettings::FillFrom(const Settings& s) {
  // InitStart true selects item 0 and false selects item 1; StageInto reads index 0 back as true.
  ui_->TntComboBoxInitStart->setCurrentIndex(s.InitStart ? 0 : 1);
  ui_->TntCheckBoxRunAsService->setChecked(s.RunAsService);
  ui_->TntCheckBoxRunAsWinService->setChecked(s.RunAsWinService);
  ui_->TntCheckBoxSysLogUDPEnable->setChecked(s.SysLogUDPEnable);
  ui_->TntEditSysLogPort->setText(Q(s.SysLogPort));
  ui_->TntEditSysLogBufferSize->setText(QString::number(s.SysLogBufferSize));
  SelectValue(*ui_->TntComboBoxSysLogShowingIP, s.SysLogMessageIPType);
  ui_->TntCheckBoxSysLogTCPEnable->setChecked(s.SysLogTCPEnable);
  ui_->TntEditSysLogTCPPort->setText(Q(s.SysLogTCPPort));
  ui_->TntEditSysLogTCPTimeout->setText(QString::number(s.SysLogTCPTimeout));
  ui_->TntEditSystemFile->setText(Q(s.SystemLogFilename));
  SelectValue(*ui_->TntComboBoxSysLogHouseKeepDay, s.SystemLogHouseKeepDay);
  SelectValue(*ui_->TntComboBoxShowLogItem, s.ShowLogItem);
  ui_->TntCheckBoxSysLogFileEnable->setChecked(s.BackupEnable);
  ui_->TntEditSysLogFilePath->setText(Q(s.BackupFilenamePath));
  ui_->TntEditSysLogFile->setText(Q(s.BackupFilename));
  SelectValue(*ui_->TntComboBoxSysLogHouseKeep, s.BackupHouseKeepDay);
  ui_->TntEditMaxConAlarm->setText(QString::number(s.NoConcurrentAlarm));
  ui_->TntEditNoQueuingAlarms->setText(QString::number(s.NoQueuingAlarm));
  ui_->TntEditAlarmQueuingTime->setText(QString::number(s.QueningSecond));
  // MatchFixedString without MatchCaseSensitive compares case-insensitively, so a stored "red"
  // finds "Red"; a name no item matches falls back to the first item.
  for (std::size_t i = 0; i < color_lists_.size(); ++i) {
    const int found = color_lists_[i]->findText(Q(s.FacilityColorName[i]), Qt::MatchFixedString);
    color_lists_[i]->setCurrentIndex(found >= 0 ? found : 0);
  }
  // The dependent controls follow their boxes even when no box changed.
  TntCheckBoxSysLogUDPEnableClick();
  TntCheckBoxSysLogTCPEnableClick();
  TntCheckBoxSysLogFileEnableClick();
}

// ---- Dependent groups ----

void TFormSettings::TntCheckBoxSysLogUDPEnableClick() {
  // Disabling a field keeps its text, and StageInto still stores it; Checks still tests it but
  // moves the focus to the group's box.
  const bool on = ui_->TntCheckBoxSysLogUDPEnable->isChecked();
  ui_->TntEditSysLogPort->setEnabled(on);
  ui_->TntEditSysLogBufferSize->setEnabled(on);
  ui_->TntComboBoxSysLogShowingIP->setEnabled(on);
}

void TFormSettings::TntCheckBoxSysLogTCPEnableClick() {
  const bool on = ui_->TntCheckBoxSysLogTCPEnable->isChecked();
  ui_->TntEditSysLogTCPPort->setEnabled(on);
  ui_->TntEditSysLogTCPTimeout->setEnabled(on);
}

void TFormSettings::TntCheckBoxSysLogFileEnableClick() {
  const bool on = ui_->TntCheckBoxSysLogFileEnable->isChecked();
  ui_->TntEditSysLogFilePath->setEnabled(on);
  ui_->TntEditSysLogFile->setEnabled(on);
  ui_->TntSpeedButtonSysLogFile->setEnabled(on);
  ui_->TntComboBoxSysLogHouseKeep->setEnabled(on);
}

void TFormSettings::enableApplyButton() { ui_->TntButtonOK->setEnabled(true); }

void TFormSettings::TntSpeedButtonSysLogFileClick() {
  // The chooser starts at LogDir; no value means the user cancelled, and the path field is then
  // left as it was.
  const std::optional<std::string> folder = host_.seams->files->ChooseFolder(
      std::string(options::kBackupFolderTitle), foundation::CurrentSettings()->LogDir);
  if (folder) {
    std::string path = *folder;
    // Example: "C:/logs" becomes "C:/logs/", and an empty choice becomes "/".
    if (path.empty() || path.back() != '/') path += '/';
    ui_->TntEditSysLogFilePath->setText(Q(path));
  }
  // The folder button is not a watched widget, so this call is what turns Apply on; it runs
  // whether or not a folder was chosen.
  enableApplyButton();
}

// ---- Apply ----

std::vector<FieldCheck> TFormSettings::Checks() const {
  // A disabled field cannot take the focus; its group's Enable box takes it.
  auto focus = [](QWidget* field, QWidget* box) { return field->isEnabled() ? field : box; };
  // Each check is aimed at a field, a test, a label and a page index (1 SysLog, 2 Alarming, 3 File
  // Backup, the order of the tab pages). For each field the integer test comes before its port or
  // minimum test, so text that is not a number is reported as such.
  QWidget* udp = ui_->TntCheckBoxSysLogUDPEnable;
  QWidget* tcp = ui_->TntCheckBoxSysLogTCPEnable;
  QWidget* backup = ui_->TntCheckBoxSysLogFileEnable;
  QWidget* buffer = ui_->TntEditSysLogBufferSize;
  return {
      {ui_->TntEditSysLogPort, FieldTest::kInteger, "SysLog UDP Port", 1, -1,
       focus(ui_->TntEditSysLogPort, udp)},
      {ui_->TntEditSysLogPort, FieldTest::kPort, "SysLog UDP Port", 1, -1,
       focus(ui_->TntEditSysLogPort, udp)},
      {buffer, FieldTest::kInteger, "SysLog UDP Buffer Size", 1, -1, focus(buffer, udp)},
      {buffer, FieldTest::kAtLeast8192, "SysLog UDP Buffer Size", 1, -1, focus(buffer, udp)},
      {ui_->TntEditSysLogTCPPort, FieldTest::kInteger, "SysLog TCP Port", 1, -1,
       focus(ui_->TntEditSysLogTCPPort, tcp)},
      {ui_->TntEditSysLogTCPPort, FieldTest::kPort, "SysLog TCP Port", 1, -1,
       focus(ui_->TntEditSysLogTCPPort, tcp)},
      {ui_->TntEditSysLogTCPTimeout, FieldTest::kInteger, "SysLog TCP Connection Timeout", 1, -1,
       focus(ui_->TntEditSysLogTCPTimeout, tcp)},
      {ui_->TntEditMaxConAlarm, FieldTest::kInteger, "Max Concurrent Alarms", 2},
      {ui_->TntEditNoQueuingAlarms, FieldTest::kInteger, "No. of Quening Alarms", 2},
      {ui_->TntEditAlarmQueuingTime, FieldTest::kInteger, "Alarm Queuing Time", 2},
      {ui_->TntEditSysLogFilePath, FieldTest::kNotEmpty, "SysLog File Backup Path", 3, -1,
       focus(ui_->TntEditSysLogFilePath, backup)},
  };
}

bool TFormSettings::ValidateInput() {
  // Only the first failure is reported: a message box, its page brought forward and the focus
  // placed on its field or on the group's box.
  const std::optional<options::FieldFailure> failure = options::FirstFailure(Checks());
  if (!failure) return true;
  ShowOwnStatus(QString());  // an earlier save no longer describes the fields
  host_.seams->boxes->Show(BoxKind::kInformation, failure->message);
  ui_->TntPageControl->setCurrentIndex(failure->page);
  failure->focus->setFocus(Qt::OtherFocusReason);
  return false;
}

// Runs on the staged copy inside PublishStaged; a field that will not convert raises the
// FieldConversionError that SaveSettings catches, so nothing is published.
void TFormSettings::StageInto(Settings& s) const {
  s.InitStart = ui_->TntComboBoxInitStart->currentIndex() == 0;
  s.RunAsService = ui_->TntCheckBoxRunAsService->isChecked();
  s.RunAsWinService = ui_->TntCheckBoxRunAsWinService->isChecked();
  s.SysLogUDPEnable = ui_->TntCheckBoxSysLogUDPEnable->isChecked();
  s.SysLogPort = ConvertText(ui_->TntEditSysLogPort->text(), "SysLog UDP Port");
  s.SysLogBufferSize = ConvertInt32(ui_->TntEditSysLogBufferSize->text(), "SysLog UDP Buffer Size");
  // s still holds the value published before, so a list with no selection keeps the old value.
  s.SysLogMessageIPType = SelectedValue(*ui_->TntComboBoxSysLogShowingIP, s.SysLogMessageIPType);
  s.SysLogTCPEnable = ui_->TntCheckBoxSysLogTCPEnable->isChecked();
  s.SysLogTCPPort = ConvertText(ui_->TntEditSysLogTCPPort->text(), "SysLog TCP Port");
  s.SysLogTCPTimeout =
      ConvertInt32(ui_->TntEditSysLogTCPTimeout->text(), "SysLog TCP Connection Timeout");
  s.SystemLogFilename = ConvertText(ui_->TntEditSystemFile->text(), "System Log Filename");
  s.SystemLogHouseKeepDay =
      SelectedValue(*ui_->TntComboBoxSysLogHouseKeepDay, s.SystemLogHouseKeepDay);
  s.BackupEnable = ui_->TntCheckBoxSysLogFileEnable->isChecked();
  s.BackupFilenamePath = ConvertText(ui_->TntEditSysLogFilePath->text(), "SysLog File Backup Path");
  s.BackupFilename = ConvertText(ui_->TntEditSysLogFile->text(), "SysLog File Backup Filename");
  s.BackupHouseKeepDay = SelectedValue(*ui_->TntComboBoxSysLogHouseKeep, s.BackupHouseKeepDay);
  s.ShowLogItem = SelectedValue(*ui_->TntComboBoxShowLogItem, s.ShowLogItem);
  s.NoConcurrentAlarm = ConvertInt32(ui_->TntEditMaxConAlarm->text(), "Max Concurrent Alarms");
  s.NoQueuingAlarm = ConvertInt32(ui_->TntEditNoQueuingAlarms->text(), "No. of Queuing Alarms");
  s.QueningSecond = ConvertInt32(ui_->TntEditAlarmQueuingTime->text(), "Alarm Queuing Time");
  // A color list with no selection leaves its staged name unchanged; FillFacilityColors runs only
  // after every name is set.
  for (std::size_t i = 0; i < color_lists_.size(); ++i) {
    if (color_lists_[i]->currentIndex() >= 0) {
      s.FacilityColorName[i] = color_lists_[i]->currentText().toStdString();
    }
  }
  foundation::FillFacilityColors(s);
}

// Returns false when staging fails, before the service or the file is touched; otherwise it
// returns what WriteSettingsFile reports.
bool TFormSettings::SaveSettings() {
  try {
    options::PublishStaged([this](Settings& s) { StageInto(s); });
  } catch (const options::FieldConversionError& e) {
    foundation::WriteSystemLog(e.what(), foundation::llError);
    host_.seams->boxes->Show(BoxKind::kError, e.what());
    return false;
  }
  const foundation::SettingsSnapshot s = foundation::CurrentSettings();
  // The snapshot is read after publishing, so the service step follows the box as just applied.
  if (s->RunAsWinService) {
    InstallWinService(*host_.seams->services, kServiceName, kServiceName, s->ServiceExePath);
  } else {
    RemoveWinService(*host_.seams->services, kServiceName);
  }
  // With no size callback a default-constructed WindowSize is written.
  const foundation::WindowSize size =
      host_.MainWindowSize ? host_.MainWindowSize() : foundation::WindowSize{};
  return options::WriteSettingsFile(*host_.seams->boxes, size);
}

// ShowStatus goes first so that the main window shows no stale "saved" text if the steps below
// refuse.
void TFormSettings::TntButtonOKClick() {
  // An earlier save no longer describes the fields: a refused Apply leaves
  // no "saved" text in the main window's status bar.
  if (host_.ShowStatus) host_.ShowStatus(Q(options::kUpdatingSettings));
  if (!ValidateInput()) return;
  if (!SaveSettings()) return;  // Apply stays enabled: nothing claims a save
  // The loaders' limits may have replaced a value (an alarm limit of 0):
  // the fields show what was stored.
  const foundation::SettingsSnapshot stored = foundation::CurrentSettings();
  // Only the numeric fields are rewritten, since the existing comment names the loaders' limits as
  // what can change them.
  ui_->TntEditMaxConAlarm->setText(QString::number(stored->NoConcurrentAlarm));
  ui_->TntEditNoQueuingAlarms->setText(QString::number(stored->NoQueuingAlarm));
  ui_->TntEditAlarmQueuingTime->setText(QString::number(stored->QueningSecond));
  ui_->TntEditSysLogTCPTimeout->setText(QString::number(stored->SysLogTCPTimeout));
  ui_->TntEditSysLogBufferSize->setText(QString::number(stored->SysLogBufferSize));
  const QString saved = Q(options::kSettingsSaved);
  if (host_.ShowStatus) host_.ShowStatus(saved);
  ShowOwnStatus(saved);
  // Disabled after the rewrites above, so that setting those texts does not leave Apply on.
  ui_->TntButtonOK->setEnabled(false);
}

// The panel is found by object name; when there is none the text is dropped.
void TFormSettings::ShowOwnStatus(const QString& text) {
  if (auto* panel = findChild<QLabel*>(QStringLiteral("TntStatusBarPanel0"))) {
    panel->setText(text);
  }
}

// Gives an empty text when the panel is missing.
QString TFormSettings::StatusText() const {
  const auto* panel = findChild<QLabel*>(QStringLiteral("TntStatusBarPanel0"));
  return panel ? panel->text() : QString();
}

// ---- Cancel, Default, close ----

void TFormSettings::TntButtonCancelClick() {
  // Nothing is staged or saved; close() ends the dialog through done() and so through FormClose.
  if (host_.ShowStatus) host_.ShowStatus(Q(options::kSettingsCancelled));
  close();
}

// Only the fields change; nothing is saved until Apply, which the watched Default button has
// already enabled.
void TFormSettings::TntButtonDefaultClick() {
  ResetToDefaults();
  if (host_.ShowStatus) host_.ShowStatus(Q(options::kResetToDefaults));
}

void TFormSettings::ResetToDefaults() {
  ui_->TntComboBoxInitStart->setCurrentIndex(0);
  ui_->TntCheckBoxRunAsService->setChecked(false);
  ui_->TntCheckBoxRunAsWinService->setChecked(false);
  ui_->TntCheckBoxSysLogUDPEnable->setChecked(true);
  ui_->TntEditSysLogPort->setText(QStringLiteral("514"));
  ui_->TntEditSysLogBufferSize->setText(QStringLiteral("8192"));
  ui_->TntComboBoxSysLogShowingIP->setCurrentIndex(0);
  ui_->TntCheckBoxSysLogTCPEnable->setChecked(false);
  ui_->TntEditSysLogTCPPort->setText(QStringLiteral("1468"));
  ui_->TntEditSysLogTCPTimeout->setText(QStringLiteral("5000"));
  ui_->TntEditSystemFile->setText(QStringLiteral("system_"));
  // Index 6 stands for the value 7 under the 1..999 mapping; ShowLogItem's index 99 below stands
  // for 100.
  ui_->TntComboBoxSysLogHouseKeepDay->setCurrentIndex(6);
  ui_->TntCheckBoxSysLogFileEnable->setChecked(false);
  // The default backup path follows the current LogDir rather than a fixed text.
  ui_->TntEditSysLogFilePath->setText(Q(foundation::CurrentSettings()->LogDir));
  ui_->TntEditSysLogFile->setText(QStringLiteral("syslog_"));
  ui_->TntComboBoxSysLogHouseKeep->setCurrentIndex(6);
  ui_->TntComboBoxShowLogItem->setCurrentIndex(99);
  ui_->TntEditMaxConAlarm->setText(QStringLiteral("500"));
  ui_->TntEditNoQueuingAlarms->setText(QStringLiteral("1000"));
  ui_->TntEditAlarmQueuingTime->setText(QStringLiteral("600"));
  for (QComboBox* list : color_lists_) list->setCurrentIndex(0);
  TntCheckBoxSysLogUDPEnableClick();
  TntCheckBoxSysLogTCPEnableClick();
  TntCheckBoxSysLogFileEnableClick();
}

// The base class ends and hides the dialog first; FormClose then tells the host, whatever way the
// dialog was ended.
void TFormSettings::done(int result) {
  QDialog::done(result);
  FormClose();
}

void TFormSettings::FormClose() {
  if (host_.Closed) host_.Closed();
}

// at() throws std::out_of_range for a facility outside 0..23 instead of reading past the 24 lists.
QComboBox& TFormSettings::ColorList(int facility) const {
  return *color_lists_.at(static_cast<std::size_t>(facility));
}

}  // namespace ostrel::manager
