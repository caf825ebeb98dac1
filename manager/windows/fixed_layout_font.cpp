#include "manager/windows/fixed_layout_font.h"

#include <QFont>
#include <QFontInfo>
#include <QWidget>

namespace ostrel::manager {

void FitFixedLayoutFont(QWidget& window) {
  QFont font = window.font();
  if (QFontInfo(font).family().compare(font.family(), Qt::CaseInsensitive) == 0) return;
  font.setStretch(QFont::SemiCondensed);
  window.setFont(font);
}

}  // namespace ostrel::manager
