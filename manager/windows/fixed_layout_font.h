// The options windows place their controls at fixed positions measured for
// a compact 8-point window font. Where that family is not installed, the
// desktop's stand-in is drawn narrower, so labels keep within their column.
#pragma once

class QWidget;

namespace ostrel::manager {

void FitFixedLayoutFont(QWidget& window);

}  // namespace ostrel::manager
