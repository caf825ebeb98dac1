#include "manager/seams/message_boxes.h"

#include <QMessageBox>
#include <QPointer>
#include <set>
#include <utility>

#include "manager/seams/dialog_owner.h"

namespace ostrel::manager {
namespace {

using OpenKey = std::pair<int, std::string>;

std::set<OpenKey>& OpenBoxes() {
  static std::set<OpenKey> open;  // main thread only
  return open;
}

void Configure(QMessageBox* box, BoxKind kind, const std::string& text) {
  OnTopOfOwner(*box);
  box->setTextFormat(Qt::PlainText);
  box->setWindowTitle(
      QString::fromUtf8(BoxCaption(kind).data(), static_cast<int>(BoxCaption(kind).size())));
  box->setText(QString::fromUtf8(text.data(), static_cast<int>(text.size())));
  box->setStandardButtons(QMessageBox::Ok);
  switch (kind) {
    case BoxKind::kError:
      box->setIcon(QMessageBox::Critical);
      break;
    case BoxKind::kWarning:
      box->setIcon(QMessageBox::Warning);
      break;
    case BoxKind::kInformation:
      box->setIcon(QMessageBox::Information);
      break;
    case BoxKind::kPlain:
      box->setIcon(QMessageBox::NoIcon);
      break;
  }
}

}  // namespace

std::string_view BoxCaption(BoxKind kind) {
  switch (kind) {
    case BoxKind::kError:
      return "Error";
    case BoxKind::kWarning:
      return "Warning";
    case BoxKind::kInformation:
      return "Information";
    case BoxKind::kPlain:
      break;
  }
  return "Ostrel";
}

void QtMessageBoxes::Show(BoxKind kind, const std::string& text) {
  OpenKey key{static_cast<int>(kind), text};
  if (!OpenBoxes().insert(key).second) return;  // the same box is already open
  // Owned by Qt: deleted when closed. It holds up the window it speaks for,
  // not the whole program.
  auto* box = new QMessageBox(DialogOwner());
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(box->parentWidget() != nullptr ? Qt::WindowModal : Qt::NonModal);
  Configure(box, kind, text);
  QObject::connect(box, &QObject::destroyed, [key] { OpenBoxes().erase(key); });
  box->show();
}

void QtMessageBoxes::ShowAndWait(BoxKind kind, const std::string& text) {
  // On the heap, watched: should its owner be destroyed while the box waits,
  // the box goes with it and is not deleted twice.
  QPointer<QMessageBox> box = new QMessageBox(DialogOwner());
  Configure(box, kind, text);
  box->exec();
  delete box.data();
}

int QtMessageBoxes::OpenCount() const { return static_cast<int>(OpenBoxes().size()); }

}  // namespace ostrel::manager
