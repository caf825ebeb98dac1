// TFormSettings: the "Options" window, the manager's general settings.
//
// Each show fills the controls from the current settings snapshot. Apply
// checks the fields in a fixed order and stops at the first bad one with an
// information box, the page selected and the field focused. Otherwise every
// control is converted into a staging copy of the settings, clamped as the
// loaders clamp, and published as one snapshot; then the collector service
// is installed or removed as "Run as window service" says, and SysInit.ini
// is written. "Option settings saved." shows only when the file was written;
// else Apply stays enabled. A list without a selection (a stored value it
// cannot show) keeps the stored value. Cancel and Default never touch the
// settings. Created once, hidden on close; main thread only.
#pragma once

#include <QDialog>
#include <array>
#include <memory>
#include <vector>

#include "foundation/settings.h"
#include "manager/options/field_checks.h"
#include "manager/windows/options_host.h"

class QComboBox;
namespace Ui {
class TFormSettings;
}

namespace ostrel::manager {

class ApplyTrigger;

class TFormSettings final : public QDialog {
  Q_OBJECT
 public:
  explicit TFormSettings(OptionsHost host, QWidget* parent = nullptr);
  ~TFormSettings() override;

  // Handlers.
  void FormCreate();
  void FormShow();
  void TntButtonOKClick();
  void TntButtonCancelClick();
  void TntButtonDefaultClick();
  void TntCheckBoxSysLogUDPEnableClick();
  void TntCheckBoxSysLogTCPEnableClick();
  void TntCheckBoxSysLogFileEnableClick();
  void TntSpeedButtonSysLogFileClick();
  void enableApplyButton();
  void FormClose();

  // Routines.
  bool ValidateInput();
  // True when the settings were published and the file written.
  bool SaveSettings();
  void ResetToDefaults();

  // The colour list of facility i, in the [Message] order.
  QComboBox& ColorList(int facility) const;
  QString StatusText() const;
  Ui::TFormSettings& Form() { return *ui_; }

 protected:
  void showEvent(QShowEvent* event) override;
  // Every way of closing (Cancel, Escape, the close box) ends here.
  void done(int result) override;

 private:
  void bindEvents();
  void FillFrom(const foundation::Settings& s);
  void ShowOwnStatus(const QString& text);
  void StageInto(foundation::Settings& s) const;
  std::vector<options::FieldCheck> Checks() const;

  std::unique_ptr<Ui::TFormSettings> ui_;
  OptionsHost host_;
  ApplyTrigger* apply_trigger_ = nullptr;  // owned by the window
  std::array<QComboBox*, 24> color_lists_{};
};

}  // namespace ostrel::manager
