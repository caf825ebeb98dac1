/*
 * Plays the closing window's eight-picture animation. The constructor loads frames 1 to 8 into the
 * labels, shows only the first, and starts the 500 ms timer. Each tick shows the picture numbered
 * by frame_ and then advances frame_ cyclically. ShownFrame reports which picture is visible.
 */
#include "manager/windows/form_closing.h"

#include <QGuiApplication>
#include <QScreen>

#include "manager/common/pictures.h"
#include "manager/windows/window_geometry.h"
#include "ui_form_closing.h"

namespace ostrel::manager {

TFormClosing::TFormClosing(QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint |
                          Qt::WindowTitleHint | Qt::WindowSystemMenuHint),
      ui_(std::make_unique<Ui::TFormClosing>()) {
  ui_->setupUi(this);
  images_ = {ui_->TntImage1, ui_->TntImage2, ui_->TntImage3, ui_->TntImage4,
             ui_->TntImage5, ui_->TntImage6, ui_->TntImage7, ui_->TntImage8};
  for (int i = 0; i < 8; ++i)
    images_[static_cast<std::size_t>(i)]->setPixmap(pictures::ClosingFrame(i + 1));
  // Creation shows frame 1, the others hidden.
  for (int i = 0; i < 8; ++i) images_[static_cast<std::size_t>(i)]->setVisible(i == 0);
  Timer.setInterval(500);
  bindEvents();
  Timer.start();
  CentreOnScreen(*this);
}

TFormClosing::~TFormClosing() = default;

void TFormClosing::bindEvents() {
  connect(&Timer, &QTimer::timeout, this, [this] { TimerTimer(); });
}

void TFormClosing::TimerTimer() {
  try {
    // The first tick shows frame 1 again, as creation already did, so frame 2 appears only on the
    // second tick.
    for (int i = 0; i < 8; ++i) images_[static_cast<std::size_t>(i)]->setVisible(i + 1 == frame_);
    // Wraps 8 back to 1 (8 % 8 + 1 = 1), while 3 becomes 4.
    frame_ = frame_ % 8 + 1;
  } catch (...) {
  }
}

int TFormClosing::ShownFrame() const {
  for (int i = 0; i < 8; ++i)
    if (!images_[static_cast<std::size_t>(i)]->isHidden()) return i + 1;
  // Reached only when every picture is hidden.
  return 0;
}

}  // namespace ostrel::manager
