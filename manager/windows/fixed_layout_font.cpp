/*
 * FitFixedLayoutFont narrows the window font only when the family Qt resolves differs from the one
 * requested. SetUpOptionsWindow applies it, makes the dialog non-modal, freezes its current size
 * and adds one 500-wide plain-text status label.
 */
#include "manager/windows/fixed_layout_font.h"

#include <QDialog>
#include <QFont>
#include <QFontInfo>
#include <QLabel>
#include <QStatusBar>
#include <QWidget>

namespace ostrel::manager {

void FitFixedLayoutFont(QWidget& window) {
  QFont font = window.font();
  if (QFontInfo(font).family().compare(font.family(), Qt::CaseInsensitive) == 0) return;
  font.setStretch(QFont::SemiCondensed);
  window.setFont(font);
}

void SetUpOptionsWindow(QDialog& window, QStatusBar& status) {
  FitFixedLayoutFont(window);
  window.setModal(false);
  // Taken after the font change, so the frozen size is the size the designed layout already has.
  window.setFixedSize(window.size());
  auto* panel = new QLabel(&status);  // owned by the status bar
  panel->setObjectName(QStringLiteral("TntStatusBarPanel0"));
  panel->setTextFormat(Qt::PlainText);
  panel->setFixedWidth(500);
  status.addWidget(panel);
}

}  // namespace ostrel::manager
