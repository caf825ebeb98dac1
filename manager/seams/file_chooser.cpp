#include "manager/seams/file_chooser.h"

#include <QFileDialog>
#include <QPointer>
#include <functional>

#include "manager/seams/dialog_owner.h"

namespace ostrel::manager {
namespace {

// Runs a dialog over the window the user works in; the chosen path, or
// nothing when cancelled. On the heap, watched: should its owner be
// destroyed while it runs, the dialog goes with it and is not deleted twice.
std::optional<std::string> Run(const std::string& title, const std::string& start,
                               const std::function<void(QFileDialog&)>& set_up) {
  QPointer<QFileDialog> dialog =
      new QFileDialog(DialogOwner(), QString::fromStdString(title), QString::fromStdString(start));
  OnTopOfOwner(*dialog);
  set_up(*dialog);
  const bool chosen = dialog->exec() == QDialog::Accepted && dialog;
  std::optional<std::string> path;
  if (chosen && !dialog->selectedFiles().isEmpty()) {
    path = dialog->selectedFiles().constFirst().toStdString();
  }
  delete dialog.data();
  return path;
}

}  // namespace

std::optional<std::string> QtFileChooser::SaveFileName(const std::string& title,
                                                       const std::string& filter,
                                                       const std::string& suggested) {
  return Run(title, suggested, [&filter](QFileDialog& d) {
    d.setAcceptMode(QFileDialog::AcceptSave);
    d.setNameFilter(QString::fromStdString(filter));
    // An existing file is replaced without a question (the exports' rule).
    d.setOption(QFileDialog::DontConfirmOverwrite);
  });
}

std::optional<std::string> QtFileChooser::ChooseFolder(const std::string& title,
                                                       const std::string& start) {
  return Run(title, start, [](QFileDialog& d) {
    d.setFileMode(QFileDialog::Directory);
    d.setOption(QFileDialog::ShowDirsOnly);
  });
}

}  // namespace ostrel::manager
