#include "manager/seams/url_opener.h"

#include <QDesktopServices>
#include <QUrl>

namespace ostrel::manager {

void QtUrlOpener::Open(const std::string& address) {
  QDesktopServices::openUrl(QUrl::fromUserInput(QString::fromStdString(address)));
}

}  // namespace ostrel::manager
