// TSplash98Form: the borderless splash window, white, centred, sized to its
// one picture.
#pragma once

#include <QWidget>
#include <memory>

namespace Ui {
class TSplash98Form;
}

namespace ostrel::manager {

class TSplash98Form final : public QWidget {
  Q_OBJECT
 public:
  TSplash98Form();
  ~TSplash98Form() override;

 private:
  std::unique_ptr<Ui::TSplash98Form> ui_;
};

}  // namespace ostrel::manager
