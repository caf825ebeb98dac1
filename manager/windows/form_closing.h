// TFormClosing: "Application is closing, it may take a few seconds..."
//
// Shown while the shutdown waits for running alarms. Its eight pictures
// cycle every 500 ms, frame 1 first, 8 going back to 1; a failing tick is
// ignored. Stays on top, centred, fixed size, only the system menu.
#pragma once

#include <QTimer>
#include <QWidget>
#include <array>
#include <memory>

class QLabel;
namespace Ui {
class TFormClosing;
}

namespace ostrel::manager {

class TFormClosing final : public QWidget {
  Q_OBJECT
 public:
  explicit TFormClosing(QWidget* parent = nullptr);
  ~TFormClosing() override;

  QTimer Timer;
  // The frame the next tick shows (1 to 8).
  int Frame() const { return frame_; }
  // The picture showing now (1 to 8).
  int ShownFrame() const;
  void TimerTimer();

 private:
  void bindEvents();
  std::unique_ptr<Ui::TFormClosing> ui_;
  std::array<QLabel*, 8> images_{};
  int frame_ = 1;
};

}  // namespace ostrel::manager
