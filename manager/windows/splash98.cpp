/*
 * Builds the borderless splash window from its designer form, puts the picture made for the
 * build's version into its image label, and centres it on the available screen area.
 */
#include "manager/windows/splash98.h"

#include "manager/common/build_info.h"
#include "manager/common/pictures.h"
#include "manager/windows/window_geometry.h"
#include "ui_splash98.h"

namespace ostrel::manager {

TSplash98Form::TSplash98Form()
    : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint),
      ui_(std::make_unique<Ui::TSplash98Form>()) {
  ui_->setupUi(this);
  setStyleSheet(QStringLiteral("background-color: white;"));
  ui_->TntImage1->setPixmap(pictures::SplashPicture(QString::fromLatin1(kOstrelVersion)));
  CentreOnScreen(*this);
}

TSplash98Form::~TSplash98Form() = default;

}  // namespace ostrel::manager
