// The options windows place their controls at fixed positions measured for
// a compact 8-point window font. Where that family is not installed, the
// desktop's stand-in is drawn narrower, so labels keep within their column.
#pragma once

class QDialog;
class QStatusBar;
class QWidget;

namespace ostrel::manager {

void FitFixedLayoutFont(QWidget& window);

// What both options windows are: the font above, not modal, their designed
// size fixed, and one plain-text status panel "TntStatusBarPanel0".
void SetUpOptionsWindow(QDialog& window, QStatusBar& status);

}  // namespace ostrel::manager
