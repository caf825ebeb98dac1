// TFormAbout: the about window. Created once, shown without being modal,
// stays on top; its close hands the menu bar and tool buttons back to the
// main window (OnClosed).
#pragma once

#include <QDialog>
#include <functional>
#include <memory>

namespace Ui {
class TFormAbout;
}

namespace ostrel::manager {

class TFormAbout final : public QDialog {
  Q_OBJECT
 public:
  explicit TFormAbout(QWidget* parent = nullptr);
  ~TFormAbout() override;

  std::function<void()> OnClosed;

 protected:
  // Every way of closing (OK, Escape, the close box) ends here.
  void done(int result) override;

 private:
  void bindEvents();
  std::unique_ptr<Ui::TFormAbout> ui_;
};

}  // namespace ostrel::manager
