/*
 * Builds the about dialog from its designer form, fills in the logo, product, version and support
 * texts, wires OK to accept and centres the window. Every way of closing reaches done, which then
 * calls the OnClosed callback if one is set.
 */
#include "manager/windows/form_about.h"

#include "manager/common/build_info.h"
#include "manager/common/pictures.h"
#include "manager/windows/window_geometry.h"
#include "ui_form_about.h"

namespace ostrel::manager {

TFormAbout::TFormAbout(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint |
                          Qt::WindowTitleHint),
      ui_(std::make_unique<Ui::TFormAbout>()) {
  ui_->setupUi(this);
  setModal(false);
  ui_->ImageLogo->setPixmap(pictures::HeaderPicture());
  ui_->ImageLogo->setStyleSheet(QStringLiteral("background-color: #1b7f8c;"));
  ui_->LabelProduct->setText(QStringLiteral("Varnek Ostrel"));
  ui_->LabelVersion->setText(QStringLiteral("Version ") + QString::fromLatin1(kOstrelVersion));
  ui_->LabelSupport->setText(QStringLiteral("Support: ") + QString::fromLatin1(kSupportEmail));
  bindEvents();
  CentreOnScreen(*this);
}

TFormAbout::~TFormAbout() = default;

void TFormAbout::bindEvents() {
  connect(ui_->ButtonOK, &QPushButton::clicked, this, &QDialog::accept);
}

void TFormAbout::done(int result) {
  // The base call comes first, so OnClosed runs only after the dialog has finished closing.
  QDialog::done(result);
  if (OnClosed) OnClosed();
}

}  // namespace ostrel::manager
