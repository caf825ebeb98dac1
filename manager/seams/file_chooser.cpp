#include "manager/seams/file_chooser.h"

#include <QFileDialog>

namespace ostrel::manager {

std::optional<std::string> QtFileChooser::SaveFileName(const std::string& title,
                                                       const std::string& filter,
                                                       const std::string& suggested) {
  // An existing file is replaced without a question (the exports' rule).
  const QString name = QFileDialog::getSaveFileName(
      parent_, QString::fromStdString(title), QString::fromStdString(suggested),
      QString::fromStdString(filter), nullptr, QFileDialog::DontConfirmOverwrite);
  if (name.isEmpty()) return std::nullopt;
  return name.toStdString();
}

std::optional<std::string> QtFileChooser::ChooseFolder(const std::string& title,
                                                       const std::string& start) {
  const QString dir = QFileDialog::getExistingDirectory(parent_, QString::fromStdString(title),
                                                        QString::fromStdString(start));
  if (dir.isEmpty()) return std::nullopt;
  return dir.toStdString();
}

}  // namespace ostrel::manager
