#include "manager/seams/url_opener.h"

#include <QDesktopServices>
#include <QUrl>

namespace ostrel::manager {

bool QtUrlOpener::Open(const std::string& address) {
  return QDesktopServices::openUrl(QUrl::fromUserInput(QString::fromStdString(address)));
}

}  // namespace ostrel::manager
