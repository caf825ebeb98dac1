/*
 * Edits the alarm-channel settings in a six-page dialog: email, SMS, HTTP SMS, syslog, SNMP and
 * pager. Each show not started by the window system resets the fields, fills them from the current
 * settings, re-derives which controls are enabled and disables Apply; user input in a watched
 * control enables it again through ApplyTrigger. Apply validates the channels in page order, stops
 * at the first failure and shows its page. It then stages every field into a settings copy,
 * publishes it and writes the settings file. The SNMP version 1 and 3 layouts share one edit box,
 * so its two values are swapped through members.
 */
#include "manager/windows/form_alarming_settings.h"

#include <QLabel>
#include <QShowEvent>
#include <QStatusBar>
#include <string>

#include "foundation/code_tables.h"
#include "foundation/system_log.h"
#include "manager/options/integer_text.h"
#include "manager/options/options_texts.h"
#include "manager/options/settings_staging.h"
#include "manager/windows/apply_trigger.h"
#include "manager/windows/fixed_layout_font.h"
#include "manager/windows/window_geometry.h"
#include "ui_form_alarming_settings.h"

namespace ostrel::manager {
namespace {

using foundation::Settings;
using options::FieldCheck;
using options::FieldTest;

// The length is passed explicitly, so a string_view need not end in a null character.
QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }
QString Q(const std::string& s) { return QString::fromStdString(s); }
QString N(int32_t v) { return QString::number(v); }

void EnableAll(std::initializer_list<QWidget*> controls, bool on) {
  for (QWidget* w : controls) w->setEnabled(on);
}

// Reads the window's fields into a staging copy, remembering the field being
// converted so a failure can point at it.
class Stager {
 public:
  // Holds a reference to the caller's pointer, so after a conversion throws, the caller still sees
  // which field was being read.
  explicit Stager(QWidget*& current) : current_(current) {}
  int32_t Int(QLineEdit* field, const std::string& name) {
    // Set before converting, so if ConvertInt32 throws, current_ already names this field.
    current_ = field;
    return options::ConvertInt32(field->text(), name);
  }
  std::string Text(QLineEdit* field, const std::string& name) {
    current_ = field;
    return options::ConvertText(field->text(), name);
  }
  std::string Text(QComboBox* list, const std::string& name) {
    current_ = list;
    // Reads currentText, so an editable list stores whatever was typed, not only one of its
    // entries.
    return options::ConvertText(list->currentText(), name);
  }

 private:
  QWidget*& current_;
};

}  // namespace

// Stays on top and shows only a title bar and a close box.
TFormAlarmingSettings::TFormAlarmingSettings(OptionsHost host, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint |
                          Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      ui_(std::make_unique<Ui::TFormAlarmingSettings>()),
      host_(std::move(host)) {
  ui_->setupUi(this);
  // Runs right after setupUi, so the frozen size is the designed one.
  SetUpOptionsWindow(*this, *ui_->TntStatusBar);

  // The syslog test lists: facilities in code order, then the severities.
  for (std::string_view name : foundation::FacilityNames) {
    ui_->TntComboBoxSysLogFacility->addItem(Q(name));
  }
  for (std::string_view name : foundation::SeverityNames) {
    ui_->TntComboBoxSysLogSeverity->addItem(Q(name));
  }
  ui_->TntComboBoxSysLogFacility->setCurrentIndex(0);
  ui_->TntComboBoxSysLogSeverity->setCurrentIndex(0);

  // Parented to the dialog, so it is deleted with the window. It must exist before bindEvents,
  // which calls Watch on it.
  apply_trigger_ = new ApplyTrigger([this] { enableApplyButton(); }, this);
  bindEvents();
  // FormCreate only selects the first page of each tab control; the fields are filled later, on
  // each show.
  FormCreate();
  CentreOnScreen(*this);
}

TFormAlarmingSettings::~TFormAlarmingSettings() = default;

void TFormAlarmingSettings::bindEvents() {
  connect(ui_->TntButtonOK, &QPushButton::clicked, this, [this] { TntButtonOKClick(); });
  connect(ui_->TntButtonCancel, &QPushButton::clicked, this, [this] { TntButtonCancelClick(); });
  connect(ui_->TntButtonTest, &QPushButton::clicked, this, [this] { TntButtonTestClick(); });
  connect(ui_->ButtonHelp, &QPushButton::clicked, this, [this] { ButtonHelpClick(); });
  // The lambdas drop the signal's bool, and each handler re-reads the check boxes itself.
  connect(ui_->CheckBoxSMTP, &QCheckBox::toggled, this, [this] { CheckBoxSMTPClick(); });
  connect(ui_->CheckBoxSMS, &QCheckBox::toggled, this, [this] { CheckBoxSMSClick(); });
  connect(ui_->CheckBoxHTTPSMS, &QCheckBox::toggled, this, [this] { CheckBoxHTTPSMSClick(); });
  connect(ui_->CheckBoxSysLog, &QCheckBox::toggled, this, [this] { CheckBoxSysLogClick(); });
  connect(ui_->CheckBoxSNMP, &QCheckBox::toggled, this, [this] { CheckBoxSNMPClick(); });
  connect(ui_->CheckBoxSNPP, &QCheckBox::toggled, this, [this] { CheckBoxSNPPClick(); });
  connect(ui_->CheckBoxSMTPAuthentication, &QCheckBox::toggled, this,
          [this] { CheckBoxSMTPAuthenticationClick(); });
  connect(ui_->CheckBoxSMSAuthentication, &QCheckBox::toggled, this,
          [this] { CheckBoxSMSAuthenticationClick(); });
  connect(ui_->CheckBoxHTTPSMSAuthentication, &QCheckBox::toggled, this,
          [this] { CheckBoxHTTPSMSAuthenticationClick(); });
  // currentTextChanged also fires when code changes the list, so FillFrom's setCurrentIndex
  // updates the POST sub-pages too.
  connect(ui_->TntComboBoxHTTPSMSMethod, &QComboBox::currentTextChanged, this,
          [this] { TntComboBoxHTTPSMSMethodChange(); });
  // activated fires only when the user chooses, so FillFrom's setCurrentIndex does not run
  // KeepSnmpSlot; FillFrom calls LayOutSnmp directly instead.
  connect(ui_->TntComboBoxSNMPVersion, &QComboBox::activated, this,
          [this] { TntComboBoxSNMPVersionSelect(); });
  connect(ui_->TntPageControl, &QTabWidget::currentChanged, this,
          [this] { TntPageControlChange(); });

  // enableApplyButton: every settings control of the six pages and the two
  // lists of the syslog test; not the test messages nor the response box.
  const std::vector<QWidget*> test_only = {ui_->TntMemoSMTPMessage,    ui_->TntMemoSMSMessage,
                                           ui_->TntEditHTTPSMSMESSAGE, ui_->TntMemoResponse,
                                           ui_->TntMemoSysLogMessage,  ui_->TntMemoSNPPMessage};
  // findChildren searches all descendants, so controls inside panels and on the SMS and HTTP SMS
  // sub-tabs are included.
  for (int i = 0; i < ui_->TntPageControl->count(); ++i) {
    for (QWidget* w : ui_->TntPageControl->widget(i)->findChildren<QWidget*>()) {
      if (std::find(test_only.begin(), test_only.end(), w) != test_only.end()) continue;
      // Skips the inner line edit of an editable list. Watch on the list itself already covers it,
      // and watching it twice would connect its signal twice.
      if (qobject_cast<QLineEdit*>(w) && qobject_cast<QComboBox*>(w->parentWidget())) continue;
      // Only these four control types are watched. Push buttons, labels and panels on the pages do
      // not enable Apply.
      if (qobject_cast<QLineEdit*>(w) || qobject_cast<QPlainTextEdit*>(w) ||
          qobject_cast<QComboBox*>(w) || qobject_cast<QCheckBox*>(w)) {
        apply_trigger_->Watch(*w);
      }
    }
  }
}

// ---- Showing ----

void TFormAlarmingSettings::FormCreate() {
  ui_->TntPageControl->setCurrentIndex(0);
  ui_->TntPageControlSMS->setCurrentIndex(0);
  ui_->TntPageControlHTTPSMS->setCurrentIndex(0);
}

void TFormAlarmingSettings::showEvent(QShowEvent* event) {
  // Spontaneous shows come from the window system, for example a restore after minimising. They do
  // not reload the fields, so pending edits survive.
  if (!event->spontaneous()) FormShow();
  QDialog::showEvent(event);
}

void TFormAlarmingSettings::FormShow() {
  // Clears any "saved" text left from an earlier Apply.
  ShowWindowStatus(QString());
  // If FillFrom stops partway on an exception, the port and timeout fields it did not reach show
  // these defaults, not text from the last showing.
  PresetDefaults();
  FillFrom(*foundation::CurrentSettings());
  // Each enable handler is called directly because setChecked emits toggled only when the state
  // changes. A box already in its stored state would otherwise leave its controls as they were
  // last left.
  CheckBoxSMTPClick();
  CheckBoxSMSClick();
  CheckBoxHTTPSMSClick();
  CheckBoxSysLogClick();
  CheckBoxSNMPClick();
  CheckBoxSNPPClick();
  TntPageControlChange();
  // Last, so nothing done while filling counts as an edit.
  ui_->TntButtonOK->setEnabled(false);
}

void TFormAlarmingSettings::PresetDefaults() {
  ui_->TntEditSMTPPort->setText(QStringLiteral("25"));
  ui_->TntEditSMSPort->setText(QStringLiteral("2775"));
  ui_->TntEditHTTPSMSPort->setText(QStringLiteral("80"));
  ui_->TntEditSysLogPort->setText(QStringLiteral("514"));
  ui_->TntEditSNMPPort->setText(QStringLiteral("161"));
  ui_->TntEditSNMPTrapPort->setText(QStringLiteral("162"));
  ui_->TntEditSNPPPort->setText(QStringLiteral("7777"));
  for (QLineEdit* t :
       {ui_->TntEditSMTPTimeout, ui_->TntEditSMTPReadTimeout, ui_->TntEditSMSTimeout,
        ui_->TntEditHTTPSMSTimeout, ui_->TntEditHTTPSMSReadTimeout, ui_->TntEditSysLogTimeout,
        ui_->TntEditSNPPTimeout, ui_->TntEditSNPPReadTimeout}) {
    t->setText(QStringLiteral("5000"));
  }
}

void TFormAlarmingSettings::FillFrom(const Settings& s) {
  // Conversion errors inside this block are logged and shown in an error box, not thrown. The
  // fields after the failing one keep their defaults or earlier text.
  try {
    ui_->CheckBoxSMTP->setChecked(s.SmtpEnable);
    ui_->TntEditSMTPHost->setText(Q(s.SmtpIP));
    ui_->TntEditSMTPPort->setText(N(s.SmtpPort));
    ui_->TntEditEmailAddress->setText(Q(s.SmtpEmailAddress));
    ui_->TntEditSMTPMailAgent->setText(Q(s.SmtpMailAgent));
    ui_->TntEditSMTPFromAddress->setText(Q(s.SmtpFromAddress));
    // Any non-zero authentication type shows as ticked; StageInto writes back 1 or 0.
    ui_->CheckBoxSMTPAuthentication->setChecked(s.SmtpAuthenticationType != 0);
    ui_->TntEditSMTPUsername->setText(Q(s.SmtpUsername));
    ui_->TntEditSMTPPassword->setText(Q(s.SmtpPassword));
    ui_->TntEditSMTPTimeout->setText(N(s.SmtpTimeout));
    ui_->TntEditSMTPReadTimeout->setText(N(s.SmtpReadTimeout));

    ui_->CheckBoxSMS->setChecked(s.SmsEnable);
    ui_->TntEditSMSHost->setText(Q(s.SmsIP));
    ui_->TntEditSMSPort->setText(N(s.SmsPort));
    ui_->CheckBoxSMSAuthentication->setChecked(s.SmsAuthenticationEnable);
    ui_->TntEditSMSUsername->setText(Q(s.SmsUsername));
    ui_->TntEditSMSPassword->setText(Q(s.SmsPassword));
    ui_->EditSMSVersion->setText(N(s.SmsVersion));
    ui_->EditSMSSystemType->setText(Q(s.SmsSystemType));
    ui_->EditSMSTON->setText(N(s.SmsTON));
    ui_->EditSMSNPI->setText(N(s.SmsNPI));
    ui_->TntEditSMSOA->setText(Q(s.SmsOA));
    ui_->EditSMSDestTON->setText(N(s.SmsDestTON));
    ui_->EditSMSDestNPI->setText(N(s.SmsDestNPI));
    ui_->EditSMSOrigTON->setText(N(s.SmsOrigTON));
    ui_->EditSMSOrigNPI->setText(N(s.SmsOrigNPI));
    ui_->TntEditSMSSendingPhone->setText(Q(s.SmsPhone));
    ui_->TntEditSMSTimeout->setText(N(s.SmsTimeout));

    ui_->CheckBoxHTTPSMS->setChecked(s.HttpSmsEnable);
    ui_->TntEditHTTPSMSHost->setPlainText(Q(s.HttpSmsURL));
    ui_->TntEditHTTPSMSPort->setText(N(s.HttpSmsPort));
    // Letter case counts: the channel itself sends GET only for "Get".
    ui_->TntComboBoxHTTPSMSMethod->setCurrentIndex(s.HttpSmsMethod == "Get" ? 0 : 1);
    ui_->TntEditHTTPSMSMSISDNField->setText(Q(s.HttpSmsMSISDNFieldName));
    ui_->TntEditHTTPSMSMSISDNValue->setText(Q(s.HttpSmsMSISDNFieldValue));
    ui_->TntEditHTTPSMSMESSAGEField->setText(Q(s.HttpSmsMESSAGEFieldName));
    ui_->TntEditHTTPSMSField1Name->setText(Q(s.HttpSmsExtraField1Name));
    ui_->TntEditHTTPSMSField1Value->setText(Q(s.HttpSmsExtraField1Value));
    ui_->TntEditHTTPSMSField2Name->setText(Q(s.HttpSmsExtraField2Name));
    ui_->TntEditHTTPSMSField2Value->setText(Q(s.HttpSmsExtraField2Value));
    ui_->CheckBoxHTTPSMSAuthentication->setChecked(s.HttpSmsAuthenticationEnable);
    ui_->TntEditHTTPSMSBasicAuthUsername->setText(Q(s.HttpSmsUsername));
    ui_->TntEditHTTPSMSBasicAuthPassword->setText(Q(s.HttpSmsPassword));
    ui_->TntEditHTTPSMSProxyServer->setText(Q(s.HttpSmsProxyServer));
    ui_->TntEditHTTPSMSProxyPort->setText(N(s.HttpSmsProxyPort));
    ui_->TntEditHTTPSMSProxyUsername->setText(Q(s.HttpSmsProxyUsername));
    ui_->TntEditHTTPSMSProxyPassword->setText(Q(s.HttpSmsProxyPassword));
    ui_->TntEditHTTPSMSTimeout->setText(N(s.HttpSmsTimeout));
    ui_->TntEditHTTPSMSReadTimeout->setText(N(s.HttpSmsReadTimeout));

    ui_->CheckBoxSysLog->setChecked(s.SysLogAlarmEnable);
    ui_->TntEditSysLogHost->setText(Q(s.SysLogAlarmIP));
    ui_->TntEditSysLogPort->setText(N(s.SysLogAlarmPort));
    ui_->TntEditSysLogTimeout->setText(N(s.SysLogAlarmTimeout));

    ui_->CheckBoxSNMP->setChecked(s.SnmpEnable);
    ui_->TntEditSNMPHost->setText(Q(s.SnmpIP));
    ui_->TntEditSNMPPort->setText(N(s.SnmpPort));
    ui_->TntEditSNMPTrapPort->setText(N(s.SnmpTrapPort));
    ui_->TntEditSNMPLocalEngineID->setText(Q(s.SnmpLocalEngineID));
    ui_->TntEditSNMPLocalhost->setText(Q(s.SnmpLocalhost));
    ui_->TntEditSNMPTrapOID->setText(Q(s.SnmpTrapOID));
    // Both pairs, each in its own slot; the community keeps any stored text.
    ui_->TntComboBoxSNMPTrapCommunity->setCurrentText(Q(s.SnmpCommunity));
    ui_->TntEditSNMPUsername->setText(Q(s.SnmpUsername));
    // The enterprise (version 1) and the password (version 3) share one edit box, so both are held
    // in members and LayOutSnmp copies the right one into the box.
    snmp_enterprise_ = Q(s.SnmpEnterprise);
    snmp_password_ = Q(s.SnmpPassword);
    // Any stored version other than 1 or 2, for example 0 or 7, is shown as version 3.
    const int version = s.SnmpVersion == 1 ? 1 : s.SnmpVersion == 2 ? 2 : 3;
    ui_->TntComboBoxSNMPVersion->setCurrentIndex(version - 1);
    // Also records the layout in snmp_layout_, which KeepSnmpSlot needs on the next version
    // change.
    LayOutSnmp(version);
  } catch (const std::exception& e) {
    // The log entry and the box carry the same text: the fixed prefix followed by the exception's
    // message.
    const std::string text = std::string(options::kErr90004) + e.what();
    foundation::WriteSystemLog(text, foundation::llError);
    host_.seams->boxes->Show(BoxKind::kError, text);
  }
  ui_->CheckBoxSNPP->setChecked(s.SnppEnable);
  ui_->TntEditSNPPHost->setText(Q(s.SnppIP));
  ui_->TntEditSNPPPort->setText(N(s.SnppPort));
  ui_->TntEditSNPPPagerID->setText(Q(s.SnppPagerID));
  ui_->TntEditSNPPTimeout->setText(N(s.SnppTimeout));
  ui_->TntEditSNPPReadTimeout->setText(N(s.SnppReadTimeout));
}

// ---- Enable boxes, authentication, method, SNMP version ----
// The one Test button follows the box of the page shown, whichever box changed.

void TFormAlarmingSettings::CheckBoxSMTPClick() {
  // Switches the channel's fields together. It then re-derives the credential fields, which depend
  // on both boxes, and the Test button for the page shown.
  const bool on = ui_->CheckBoxSMTP->isChecked();
  EnableAll({ui_->TntEditSMTPHost, ui_->TntEditSMTPPort, ui_->TntEditSMTPMailAgent,
             ui_->TntEditSMTPFromAddress, ui_->TntEditEmailAddress, ui_->CheckBoxSMTPAuthentication,
             ui_->TntPanelSMTP, ui_->TntEditSMTPTimeout, ui_->TntEditSMTPReadTimeout},
            on);
  CheckBoxSMTPAuthenticationClick();
  TntPageControlChange();
}

void TFormAlarmingSettings::CheckBoxSMTPAuthenticationClick() {
  // The credential fields are enabled only while both the channel box and its authentication box
  // are ticked.
  const bool on = ui_->CheckBoxSMTP->isChecked() && ui_->CheckBoxSMTPAuthentication->isChecked();
  EnableAll({ui_->TntEditSMTPUsername, ui_->TntEditSMTPPassword}, on);
}

void TFormAlarmingSettings::CheckBoxSMSClick() {
  const bool on = ui_->CheckBoxSMS->isChecked();
  EnableAll(
      {ui_->TntEditSMSHost, ui_->TntEditSMSPort, ui_->CheckBoxSMSAuthentication,
       ui_->TntEditSMSSendingPhone, ui_->EditSMSVersion, ui_->EditSMSSystemType, ui_->EditSMSTON,
       ui_->EditSMSNPI, ui_->TntEditSMSOA, ui_->EditSMSDestTON, ui_->EditSMSDestNPI,
       ui_->EditSMSOrigTON, ui_->EditSMSOrigNPI, ui_->TntPanelSMPP, ui_->TntEditSMSTimeout},
      on);
  CheckBoxSMSAuthenticationClick();
  TntPageControlChange();
}

void TFormAlarmingSettings::CheckBoxSMSAuthenticationClick() {
  const bool on = ui_->CheckBoxSMS->isChecked() && ui_->CheckBoxSMSAuthentication->isChecked();
  EnableAll({ui_->TntEditSMSUsername, ui_->TntEditSMSPassword}, on);
}

void TFormAlarmingSettings::CheckBoxHTTPSMSClick() {
  const bool on = ui_->CheckBoxHTTPSMS->isChecked();
  EnableAll({ui_->TntEditHTTPSMSHost, ui_->TntEditHTTPSMSPort, ui_->TntEditHTTPSMSProxyServer,
             ui_->TntEditHTTPSMSProxyPort, ui_->TntEditHTTPSMSProxyUsername,
             ui_->TntEditHTTPSMSProxyPassword, ui_->TntComboBoxHTTPSMSMethod,
             ui_->CheckBoxHTTPSMSAuthentication, ui_->TntPanelHTTPSMS, ui_->TntEditHTTPSMSTimeout,
             ui_->TntEditHTTPSMSReadTimeout},
            on);
  // The Phone No box is not switched: it stays enabled with the channel off.
  CheckBoxHTTPSMSAuthenticationClick();
  // The POST sub-pages depend on the channel box as well as on the method, so they are re-derived
  // here too.
  TntComboBoxHTTPSMSMethodChange();
  TntPageControlChange();
}

void TFormAlarmingSettings::CheckBoxHTTPSMSAuthenticationClick() {
  const bool on =
      ui_->CheckBoxHTTPSMS->isChecked() && ui_->CheckBoxHTTPSMSAuthentication->isChecked();
  EnableAll({ui_->TntEditHTTPSMSBasicAuthUsername, ui_->TntEditHTTPSMSBasicAuthPassword}, on);
}

void TFormAlarmingSettings::TntComboBoxHTTPSMSMethodChange() {
  // The sub-pages stay selectable; their fields follow the method.
  const bool post = ui_->CheckBoxHTTPSMS->isChecked() &&
                    ui_->TntComboBoxHTTPSMSMethod->currentText() == QLatin1String("Post");
  // Compares the shown text exactly with "Post". With the channel off, both sub-pages' contents
  // are disabled whatever the method.
  EnableAll({ui_->TntTabSheetPostFieldName, ui_->TntTabSheetPostExtraFields}, post);
}

void TFormAlarmingSettings::CheckBoxSysLogClick() {
  const bool on = ui_->CheckBoxSysLog->isChecked();
  EnableAll({ui_->TntEditSysLogHost, ui_->TntEditSysLogPort, ui_->TntPanelSysLog,
             ui_->TntEditSysLogTimeout},
            on);
  TntPageControlChange();
}

void TFormAlarmingSettings::CheckBoxSNMPClick() {
  const bool on = ui_->CheckBoxSNMP->isChecked();
  EnableAll({ui_->TntEditSNMPHost, ui_->TntEditSNMPPort, ui_->TntEditSNMPTrapPort,
             ui_->TntEditSNMPLocalEngineID, ui_->TntEditSNMPLocalhost, ui_->TntComboBoxSNMPVersion,
             ui_->TntEditSNMPTrapOID, ui_->TntComboBoxSNMPTrapCommunity, ui_->TntEditSNMPUsername,
             ui_->TntEditSNMPTrapEnterprise},
            on);
  TntPageControlChange();
}

void TFormAlarmingSettings::CheckBoxSNPPClick() {
  const bool on = ui_->CheckBoxSNPP->isChecked();
  EnableAll({ui_->TntEditSNPPHost, ui_->TntEditSNPPPort, ui_->TntEditSNPPPagerID,
             ui_->TntEditSNPPTimeout, ui_->TntEditSNPPReadTimeout, ui_->TntGroupBoxSNPP},
            on);
  TntPageControlChange();
}

void TFormAlarmingSettings::KeepSnmpSlot() {
  // Saves the shared box back into the slot of the layout it currently shows. Version 2 shows
  // neither slot, so nothing is saved.
  if (snmp_layout_ == 1) snmp_enterprise_ = ui_->TntEditSNMPTrapEnterprise->text();
  if (snmp_layout_ == 3) snmp_password_ = ui_->TntEditSNMPTrapEnterprise->text();
}

// Version 1 shows the community list and the shared box as Enterprise. Version 3 shows the
// username and the shared box as Password. Version 2 hides all of them.
void TFormAlarmingSettings::LayOutSnmp(int version) {
  const bool v1 = version == 1, v3 = version == 3;
  ui_->LabelV1TrapFormat->setVisible(v1);
  ui_->LabelSNMPCommunity->setVisible(v1 || v3);
  ui_->LabelSNMPEnterprise->setVisible(v1 || v3);
  ui_->LabelSNMPCommunity->setText(v3 ? QStringLiteral("Username") : QStringLiteral("Community"));
  ui_->LabelSNMPEnterprise->setText(v3 ? QStringLiteral("Password") : QStringLiteral("Enterprise"));
  ui_->TntComboBoxSNMPTrapCommunity->setVisible(v1);
  ui_->TntEditSNMPTrapEnterprise->setVisible(v1 || v3);
  ui_->TntEditSNMPUsername->setVisible(v3);
  // The username edit takes the community list's row at x 135; only one of the two is ever
  // visible.
  if (v3) ui_->TntEditSNMPUsername->move(135, ui_->TntComboBoxSNMPTrapCommunity->y());
  if (v1) ui_->TntEditSNMPTrapEnterprise->setText(snmp_enterprise_);
  if (v3) ui_->TntEditSNMPTrapEnterprise->setText(snmp_password_);
  // From here on, KeepSnmpSlot reads the box into this version's slot.
  snmp_layout_ = version;
}

void TFormAlarmingSettings::TntComboBoxSNMPVersionSelect() {
  // The order matters: the old layout's text must be saved before LayOutSnmp overwrites the box.
  // Example: switching from 1 to 3 moves the typed enterprise into snmp_enterprise_, then the box
  // shows snmp_password_.
  KeepSnmpSlot();
  // List index 0 to 2 maps to version 1 to 3.
  LayOutSnmp(ui_->TntComboBoxSNMPVersion->currentIndex() + 1);
}

// ---- Pages, Test, Help ----

AlarmPage TFormAlarmingSettings::ActivePage() const {
  // The tab index is cast directly, so the tab order and the AlarmPage values must line up.
  return static_cast<AlarmPage>(ui_->TntPageControl->currentIndex());
}

void TFormAlarmingSettings::TntPageControlChange() {
  // One row per tab, in tab order: the Test caption, the channel's enable box and the group
  // holding its test inputs, if any.
  struct PageButton {
    const char* caption;
    QCheckBox* enable;
    QWidget* test_group;
  };
  const PageButton pages[] = {
      {"Test Connection [Email]", ui_->CheckBoxSMTP, ui_->TntPanelSMTP},
      {"Test Connection [SMS]", ui_->CheckBoxSMS, ui_->TntPanelSMPP},
      {"Test Connection [SMS by HTTP]", ui_->CheckBoxHTTPSMS, nullptr},
      {"Test Connection [SysLog]", ui_->CheckBoxSysLog, ui_->TntPanelSysLog},
      {"Test Connection [SNMP]", ui_->CheckBoxSNMP, nullptr},
      {"Test Connection [SNPP]", ui_->CheckBoxSNPP, ui_->TntGroupBoxSNPP},
  };
  const int page = ui_->TntPageControl->currentIndex();
  // With no tab selected, or an index past the table, the Test button is left as it is.
  if (page < 0 || page >= static_cast<int>(std::size(pages))) return;
  const PageButton& p = pages[page];
  const bool on = p.enable->isChecked();
  ui_->TntButtonTest->setText(QString::fromLatin1(p.caption));
  ui_->TntButtonTest->setEnabled(on);
  // The HTTP SMS and SNMP rows have no group, so their test inputs are not switched here.
  if (p.test_group) p.test_group->setEnabled(on);
}

void TFormAlarmingSettings::SetTestSends(std::unique_ptr<AlarmTestSends> sends) {
  // Takes ownership; installing new senders deletes the previous ones.
  test_sends_ = std::move(sends);
}

void TFormAlarmingSettings::TntButtonTestClick() {
  // Until SetTestSends has installed senders, Test does nothing.
  if (test_sends_) test_sends_->Send(*this, ActivePage());
}

const char* TFormAlarmingSettings::HelpTopic(AlarmPage page) {
  static const char* const kTopics[] = {"emailalarm.htm",  "smsalarm.htm",  "smsbyhttpalarm.htm",
                                        "syslogalarm.htm", "snmpalarm.htm", "pageralarm.htm"};
  // Topics are listed in tab order and indexed by the page value.
  return kTopics[page];
}

void TFormAlarmingSettings::ButtonHelpClick() {
  // Copied into a local string, so both attempts below use the same file name.
  const std::string file = foundation::CurrentSettings()->HelpFile;
  HelpViewer& help = *host_.seams->help;
  try {
    help.ShowHelp(file, HelpTopic(ActivePage()));
  } catch (...) {
    help.ShowHelp(file, "");  // the help at its start
  }
}

void TFormAlarmingSettings::ShowWindowStatus(const QString& text) {
  // Looked up by the object name that SetUpOptionsWindow gives the label; if no such label exists,
  // the text is dropped.
  if (auto* panel = findChild<QLabel*>(QStringLiteral("TntStatusBarPanel0"))) {
    panel->setText(text);
  }
}

QString TFormAlarmingSettings::StatusText() const {
  const auto* panel = findChild<QLabel*>(QStringLiteral("TntStatusBarPanel0"));
  return panel ? panel->text() : QString();
}

// Reached only through ApplyTrigger. FormShow and a successful Apply turn the button off again.
void TFormAlarmingSettings::enableApplyButton() { ui_->TntButtonOK->setEnabled(true); }

// ---- Validation ----

bool TFormAlarmingSettings::RunChecks(bool enabled, const std::vector<FieldCheck>& checks,
                                      QWidget* sub_pages) {
  // A disabled channel is never checked, so its fields may hold anything, for example an empty
  // host.
  if (!enabled) return true;
  const std::optional<options::FieldFailure> failure = options::FirstFailure(checks);
  if (!failure) return true;
  host_.seams->boxes->Show(BoxKind::kInformation, failure->message);
  // Shows the failing field's tab, then its sub-tab when one is given, before the focus moves to
  // it.
  ui_->TntPageControl->setCurrentIndex(failure->page);
  // A sub_page below 0, or no sub-tab control, leaves the sub-tab as it is.
  if (failure->sub_page >= 0 && sub_pages) {
    qobject_cast<QTabWidget*>(sub_pages)->setCurrentIndex(failure->sub_page);
  }
  failure->focus->setFocus(Qt::OtherFocusReason);
  return false;
}

bool TFormAlarmingSettings::ValidateSMTP() {
  // Checks run in list order and the first failure wins. Each port's integer test comes before its
  // range test, so "abc" is reported as not an integer.
  return RunChecks(
      ui_->CheckBoxSMTP->isChecked(),
      {
          {ui_->TntEditSMTPHost, FieldTest::kNotEmpty, "SMTP IP/Address", 0},
          {ui_->TntEditSMTPPort, FieldTest::kInteger, "SMTP Port", 0},
          {ui_->TntEditSMTPPort, FieldTest::kPort, "SMTP Port", 0},
          {ui_->TntEditEmailAddress, FieldTest::kNotEmpty, "SMTP Destination Email", 0},
          {ui_->TntEditEmailAddress, FieldTest::kEmail, "SMTP Destination Email", 0},
          {ui_->TntEditSMTPFromAddress, FieldTest::kNotEmpty, "SMTP From Address", 0},
          {ui_->TntEditSMTPFromAddress, FieldTest::kEmail, "SMTP From Address", 0},
          {ui_->TntEditSMTPTimeout, FieldTest::kInteger, "SMTP Timeout", 0},
          {ui_->TntEditSMTPReadTimeout, FieldTest::kInteger, "SMTP Read Timeout", 0},
      },
      nullptr);
}

bool TFormAlarmingSettings::ValidateSMS() {
  // The SMPP parameter checks carry sub-tab 1 or 2 of TntPageControlSMS, so a failure opens the
  // right sub-tab.
  return RunChecks(
      ui_->CheckBoxSMS->isChecked(),
      {
          {ui_->TntEditSMSHost, FieldTest::kNotEmpty, "SMSC IP", 1, -1, ui_->CheckBoxSMS},
          {ui_->TntEditSMSPort, FieldTest::kInteger, "SMSC Port", 1},
          {ui_->TntEditSMSPort, FieldTest::kPort, "SMSC Port", 1},
          {ui_->TntEditSMSTimeout, FieldTest::kInteger, "SMS Timeout", 1},
          {ui_->TntEditSMSSendingPhone, FieldTest::kNotEmpty, "SMSC Phone Number", 1},
          {ui_->EditSMSVersion, FieldTest::kInteger, "SMSC Version", 1, 1},
          {ui_->EditSMSTON, FieldTest::kInteger, "SMSC TON", 1, 1},
          {ui_->EditSMSNPI, FieldTest::kInteger, "SMSC NPI", 1, 1},
          {ui_->EditSMSDestTON, FieldTest::kInteger, "SMSC Dest. TON", 1, 2},
          {ui_->EditSMSDestNPI, FieldTest::kInteger, "SMSC Dest. NPI", 1, 2},
          {ui_->EditSMSOrigTON, FieldTest::kInteger, "SMSC Orig. TON", 1, 2},
          {ui_->EditSMSOrigNPI, FieldTest::kInteger, "SMSC Orig. NPI", 1, 2},
      },
      ui_->TntPageControlSMS);
}

bool TFormAlarmingSettings::ValidateHTTPSMS() {
  if (!ui_->CheckBoxHTTPSMS->isChecked()) return true;
  // Tidied before checking, so a URL made only of line breaks fails the not-empty test, and an
  // empty proxy port passes as 0.
  TidyHttpFields();
  std::vector<FieldCheck> checks = {
      {ui_->TntEditHTTPSMSHost, FieldTest::kNotEmpty, "HTTP-SMS URL", 2},
      {ui_->TntEditHTTPSMSPort, FieldTest::kInteger, "HTTP-SMS Port", 2},
      {ui_->TntEditHTTPSMSPort, FieldTest::kPort, "HTTP-SMS Port", 2},
      {ui_->TntEditHTTPSMSMSISDNValue, FieldTest::kNotEmpty, "HTTP-SMS Phone No", 2},
      {ui_->TntEditHTTPSMSTimeout, FieldTest::kInteger, "HTTP-SMS Timeout", 2},
      {ui_->TntEditHTTPSMSReadTimeout, FieldTest::kInteger, "HTTP-SMS Read Timeout", 2},
      {ui_->TntEditHTTPSMSProxyPort, FieldTest::kInteger, "HTTP-SMS Proxy Port", 2, 3},
  };
  // The MSISDN and MESSAGE field names are required only for POST; both are on sub-tab 0.
  if (ui_->TntComboBoxHTTPSMSMethod->currentText() == QLatin1String("Post")) {
    checks.push_back(
        {ui_->TntEditHTTPSMSMSISDNField, FieldTest::kNotEmpty, "HTTP-SMS MSISDN", 2, 0});
    checks.push_back(
        {ui_->TntEditHTTPSMSMESSAGEField, FieldTest::kNotEmpty, "HTTP-SMS MESSAGE", 2, 0});
  }
  return RunChecks(true, checks, ui_->TntPageControlHTTPSMS);
}

bool TFormAlarmingSettings::ValidateSysLog() {
  return RunChecks(ui_->CheckBoxSysLog->isChecked(),
                   {
                       {ui_->TntEditSysLogHost, FieldTest::kNotEmpty, "SysLog IP", 3},
                       {ui_->TntEditSysLogPort, FieldTest::kInteger, "SysLog Port", 3},
                       {ui_->TntEditSysLogPort, FieldTest::kPort, "SysLog Port", 3},
                       {ui_->TntEditSysLogTimeout, FieldTest::kInteger, "SysLog Timeout", 3},
                   },
                   nullptr);
}

bool TFormAlarmingSettings::ValidateSNMP() {
  // The agent's own port gets the kLocalPort range test, while the trap port gets kPort, the same
  // test as the other channels' remote ports.
  return RunChecks(ui_->CheckBoxSNMP->isChecked(),
                   {
                       {ui_->TntEditSNMPHost, FieldTest::kNotEmpty, "SNMP IP", 4},
                       // The agent's own port: 0 lets the system choose.
                       {ui_->TntEditSNMPPort, FieldTest::kInteger, "SNMP Port", 4},
                       {ui_->TntEditSNMPPort, FieldTest::kLocalPort, "SNMP Port", 4},
                       {ui_->TntEditSNMPTrapPort, FieldTest::kInteger, "SNMP Trap Port", 4},
                       {ui_->TntEditSNMPTrapPort, FieldTest::kPort, "SNMP Trap Port", 4},
                       {ui_->TntEditSNMPTrapOID, FieldTest::kNotEmpty, "SNMP Trap OID", 4},
                   },
                   nullptr);
}

bool TFormAlarmingSettings::ValidateSNPP() {
  return RunChecks(ui_->CheckBoxSNPP->isChecked(),
                   {
                       {ui_->TntEditSNPPHost, FieldTest::kNotEmpty, "SNPP IP", 5},
                       {ui_->TntEditSNPPPort, FieldTest::kInteger, "SNPP Port", 5},
                       {ui_->TntEditSNPPPort, FieldTest::kPort, "SNPP Port", 5},
                       {ui_->TntEditSNPPPagerID, FieldTest::kNotEmpty, "SNPP Pager ID", 5},
                       {ui_->TntEditSNPPTimeout, FieldTest::kInteger, "SNPP Connection Timeout", 5},
                       {ui_->TntEditSNPPReadTimeout, FieldTest::kInteger, "SNPP Read Timeout", 5},
                   },
                   nullptr);
}

bool TFormAlarmingSettings::ValidateAll() {
  // Short-circuits in page order, so only the first failing channel is reported and shown.
  return ValidateSMTP() && ValidateSMS() && ValidateHTTPSMS() && ValidateSysLog() &&
         ValidateSNMP() && ValidateSNPP();
}

// Validates one channel only; a page value outside the six cases returns false.
bool TFormAlarmingSettings::ValidatePage(AlarmPage page) {
  switch (page) {
    case kPageSmtp:
      return ValidateSMTP();
    case kPageSms:
      return ValidateSMS();
    case kPageHttpSms:
      return ValidateHTTPSMS();
    case kPageSysLog:
      return ValidateSysLog();
    case kPageSnmp:
      return ValidateSNMP();
    case kPageSnpp:
      return ValidateSNPP();
  }
  return false;
}

// ---- Apply ----

void TFormAlarmingSettings::TidyHttpFields() {
  // Line breaks typed into the URL box are no part of the address; the box
  // shows what is checked and stored.
  QString url = ui_->TntEditHTTPSMSHost->toPlainText();
  if (url.contains(QLatin1Char('\r')) || url.contains(QLatin1Char('\n'))) {
    url.remove(QLatin1Char('\r')).remove(QLatin1Char('\n'));
    ui_->TntEditHTTPSMSHost->setPlainText(url);
  }
  // An empty proxy port means none.
  if (ui_->TntEditHTTPSMSProxyPort->text().isEmpty()) {
    // Example: an empty proxy port becomes "0", which the integer check and ConvertInt32 both
    // accept.
    ui_->TntEditHTTPSMSProxyPort->setText(QStringLiteral("0"));
  }
}

// Reads every channel, enabled or not. Each Stager call sets current before converting, so after a
// throw, current names the field that failed.
void TFormAlarmingSettings::StageInto(Settings& s, QWidget*& current) {
  Stager f(current);
  auto& u = *ui_;

  s.SmtpEnable = u.CheckBoxSMTP->isChecked();
  s.SmtpIP = f.Text(u.TntEditSMTPHost, "SMTP IP/Address");
  s.SmtpPort = f.Int(u.TntEditSMTPPort, "SMTP Port");
  s.SmtpEmailAddress = f.Text(u.TntEditEmailAddress, "SMTP Destination Email");
  s.SmtpMailAgent = f.Text(u.TntEditSMTPMailAgent, "SMTP Mail Agent");
  s.SmtpFromAddress = f.Text(u.TntEditSMTPFromAddress, "SMTP From Address");
  s.SmtpAuthenticationType = u.CheckBoxSMTPAuthentication->isChecked() ? 1 : 0;
  s.SmtpUsername = f.Text(u.TntEditSMTPUsername, "SMTP Username");
  s.SmtpPassword = f.Text(u.TntEditSMTPPassword, "SMTP Password");
  s.SmtpTimeout = f.Int(u.TntEditSMTPTimeout, "SMTP Timeout");
  s.SmtpReadTimeout = f.Int(u.TntEditSMTPReadTimeout, "SMTP Read Timeout");

  s.SmsEnable = u.CheckBoxSMS->isChecked();
  s.SmsIP = f.Text(u.TntEditSMSHost, "SMSC IP");
  s.SmsPort = f.Int(u.TntEditSMSPort, "SMSC Port");
  s.SmsAuthenticationEnable = u.CheckBoxSMSAuthentication->isChecked();
  s.SmsUsername = f.Text(u.TntEditSMSUsername, "SMSC Username");
  s.SmsPassword = f.Text(u.TntEditSMSPassword, "SMSC Password");
  s.SmsVersion = f.Int(u.EditSMSVersion, "SMSC Version");
  s.SmsSystemType = f.Text(u.EditSMSSystemType, "SMSC System Type");
  s.SmsTON = f.Int(u.EditSMSTON, "SMSC TON");
  s.SmsNPI = f.Int(u.EditSMSNPI, "SMSC NPI");
  s.SmsOA = f.Text(u.TntEditSMSOA, "SMSC OA / SA");
  s.SmsDestTON = f.Int(u.EditSMSDestTON, "SMSC Dest. TON");
  s.SmsDestNPI = f.Int(u.EditSMSDestNPI, "SMSC Dest. NPI");
  s.SmsOrigTON = f.Int(u.EditSMSOrigTON, "SMSC Orig. TON");
  s.SmsOrigNPI = f.Int(u.EditSMSOrigNPI, "SMSC Orig. NPI");
  s.SmsPhone = f.Text(u.TntEditSMSSendingPhone, "SMSC Phone Number");
  s.SmsTimeout = f.Int(u.TntEditSMSTimeout, "SMS Timeout");

  s.HttpSmsEnable = u.CheckBoxHTTPSMS->isChecked();
  // Read without Stager, so current is not moved to the URL box here.
  s.HttpSmsURL = u.TntEditHTTPSMSHost->toPlainText().toStdString();  // tidied: no line break
  s.HttpSmsPort = f.Int(u.TntEditHTTPSMSPort, "HTTP-SMS Port");
  // Stores the list's text, for example "Post"; FillFrom maps it back by comparing with "Get".
  s.HttpSmsMethod = f.Text(u.TntComboBoxHTTPSMSMethod, "HTTP-SMS Method");
  s.HttpSmsAuthenticationEnable = u.CheckBoxHTTPSMSAuthentication->isChecked();
  s.HttpSmsUsername = f.Text(u.TntEditHTTPSMSBasicAuthUsername, "HTTP-SMS Username");
  s.HttpSmsPassword = f.Text(u.TntEditHTTPSMSBasicAuthPassword, "HTTP-SMS Password");
  s.HttpSmsProxyServer = f.Text(u.TntEditHTTPSMSProxyServer, "HTTP-SMS Proxy Server");
  s.HttpSmsProxyPort = f.Int(u.TntEditHTTPSMSProxyPort, "HTTP-SMS Proxy Port");
  s.HttpSmsProxyUsername = f.Text(u.TntEditHTTPSMSProxyUsername, "HTTP-SMS Proxy Username");
  s.HttpSmsProxyPassword = f.Text(u.TntEditHTTPSMSProxyPassword, "HTTP-SMS Proxy Password");
  s.HttpSmsMSISDNFieldName = f.Text(u.TntEditHTTPSMSMSISDNField, "HTTP-SMS MSISDN");
  s.HttpSmsMSISDNFieldValue = f.Text(u.TntEditHTTPSMSMSISDNValue, "HTTP-SMS Phone No");
  s.HttpSmsMESSAGEFieldName = f.Text(u.TntEditHTTPSMSMESSAGEField, "HTTP-SMS MESSAGE");
  s.HttpSmsExtraField1Name = f.Text(u.TntEditHTTPSMSField1Name, "HTTP-SMS Field1 Name");
  s.HttpSmsExtraField1Value = f.Text(u.TntEditHTTPSMSField1Value, "HTTP-SMS Field1 Value");
  s.HttpSmsExtraField2Name = f.Text(u.TntEditHTTPSMSField2Name, "HTTP-SMS Field2 Name");
  s.HttpSmsExtraField2Value = f.Text(u.TntEditHTTPSMSField2Value, "HTTP-SMS Field2 Value");
  s.HttpSmsTimeout = f.Int(u.TntEditHTTPSMSTimeout, "HTTP-SMS Timeout");
  s.HttpSmsReadTimeout = f.Int(u.TntEditHTTPSMSReadTimeout, "HTTP-SMS Read Timeout");

  s.SysLogAlarmEnable = u.CheckBoxSysLog->isChecked();
  s.SysLogAlarmIP = f.Text(u.TntEditSysLogHost, "SysLog IP");
  s.SysLogAlarmPort = f.Int(u.TntEditSysLogPort, "SysLog Port");
  s.SysLogAlarmTimeout = f.Int(u.TntEditSysLogTimeout, "SysLog Timeout");

  s.SnmpEnable = u.CheckBoxSNMP->isChecked();
  s.SnmpIP = f.Text(u.TntEditSNMPHost, "SNMP IP");
  s.SnmpPort = f.Int(u.TntEditSNMPPort, "SNMP Port");
  s.SnmpTrapPort = f.Int(u.TntEditSNMPTrapPort, "SNMP Trap Port");
  s.SnmpLocalEngineID = f.Text(u.TntEditSNMPLocalEngineID, "SNMP Local Engine ID");
  s.SnmpLocalhost = f.Text(u.TntEditSNMPLocalhost, "SNMP Localhost");
  // List index 0 to 2 is stored as version 1 to 3.
  s.SnmpVersion = u.TntComboBoxSNMPVersion->currentIndex() + 1;
  // The shared box goes into its slot first, so the text typed in the current layout is staged,
  // not the value saved at the last version switch.
  KeepSnmpSlot();
  s.SnmpCommunity = f.Text(u.TntComboBoxSNMPTrapCommunity, "SNMP Community");
  s.SnmpEnterprise = options::ConvertText(snmp_enterprise_, "SNMP Enterprise");
  s.SnmpUsername = f.Text(u.TntEditSNMPUsername, "SNMP Username");
  s.SnmpPassword = options::ConvertText(snmp_password_, "SNMP Password");
  s.SnmpTrapOID = f.Text(u.TntEditSNMPTrapOID, "SNMP Trap OID");

  s.SnppEnable = u.CheckBoxSNPP->isChecked();
  s.SnppIP = f.Text(u.TntEditSNPPHost, "SNPP IP");
  s.SnppPort = f.Int(u.TntEditSNPPPort, "SNPP Port");
  s.SnppPagerID = f.Text(u.TntEditSNPPPagerID, "SNPP Pager ID");
  s.SnppTimeout = f.Int(u.TntEditSNPPTimeout, "SNPP Connection Timeout");
  s.SnppReadTimeout = f.Int(u.TntEditSNPPReadTimeout, "SNPP Read Timeout");
}

bool TFormAlarmingSettings::SaveAlarmSettings() {
  // Tidying a disabled channel too means an empty proxy port becomes 0, so ConvertInt32 succeeds
  // even for fields that validation skipped.
  TidyHttpFields();  // also in a disabled channel
  // Set through the Stager reference; stays null if the exception does not come from a field read.
  QWidget* failed = nullptr;
  try {
    // StageInto fills the settings copy that PublishStaged passes in; any exception it throws
    // lands in the catch below.
    options::PublishStaged([&](Settings& s) { StageInto(s, failed); });
  } catch (const std::exception& e) {
    const std::string text = std::string(options::kErr90005) + e.what();
    foundation::WriteSystemLog(text, foundation::llError);
    host_.seams->boxes->Show(BoxKind::kError, text);
    if (failed) RevealField(*failed);  // its page, and the field when it can take the focus
    return false;
  }
  const foundation::WindowSize size =
      host_.MainWindowSize ? host_.MainWindowSize() : foundation::WindowSize{};
  // The file write's outcome decides whether the caller turns Apply off.
  return options::WriteSettingsFile(*host_.seams->boxes, size);
}

void TFormAlarmingSettings::TntButtonOKClick() {
  // An earlier save no longer describes the fields, here or in the main
  // window's status bar.
  ShowWindowStatus(QString());
  // Set before validation, so a failed check leaves this text showing in the main window.
  if (host_.ShowStatus) host_.ShowStatus(Q(options::kUpdatingSettings));
  if (!ValidateAll()) return;
  if (!SaveAlarmSettings()) return;  // Apply stays enabled: nothing claims a save
  const QString saved = Q(options::kSettingsSaved);
  if (host_.ShowStatus) host_.ShowStatus(saved);
  ShowWindowStatus(saved);
  ui_->TntButtonOK->setEnabled(false);
}

// ---- Cancel, close ----

void TFormAlarmingSettings::TntButtonCancelClick() {
  if (host_.ShowStatus) host_.ShowStatus(Q(options::kSettingsCancelled));
  // close() leads to done(), which calls FormClose and so notifies the host.
  close();
}

void TFormAlarmingSettings::done(int result) {
  // Cancel, Escape and the close box all end here. The base call comes first, so the host is told
  // only after the dialog has closed.
  QDialog::done(result);
  FormClose();
}

void TFormAlarmingSettings::FormClose() {
  // Closed is optional; a host without it is not told about the close.
  if (host_.Closed) host_.Closed();
}

}  // namespace ostrel::manager
