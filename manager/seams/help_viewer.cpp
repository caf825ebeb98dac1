#include "manager/seams/help_viewer.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QTextBrowser>
#include <QUrl>

namespace ostrel::manager {

QtHelpViewer::QtHelpViewer() = default;
QtHelpViewer::~QtHelpViewer() = default;

void QtHelpViewer::ShowHelp(const std::string& help_file, const std::string& topic) {
  if (!browser_) {
    browser_ = std::make_unique<QTextBrowser>();
    browser_->setWindowTitle(QStringLiteral("Ostrel Help"));
    browser_->resize(640, 520);
    browser_->setOpenLinks(true);
    browser_->setOpenExternalLinks(false);
    // Pages outside the help folder go to the desktop, never into the viewer.
    QObject::connect(browser_.get(), &QTextBrowser::anchorClicked, browser_.get(),
                     [b = browser_.get()](const QUrl& url) {
                       if (!url.isLocalFile() && !url.isRelative()) {
                         QDesktopServices::openUrl(url);
                         b->setSource(b->source());
                       }
                     });
  }
  QFileInfo index(QString::fromStdString(help_file));
  QString page = index.absoluteFilePath();
  if (!topic.empty()) page = index.absoluteDir().filePath(QString::fromStdString(topic));
  browser_->setSearchPaths({index.absolutePath()});
  browser_->setSource(QUrl::fromLocalFile(page));
  browser_->show();
  browser_->raise();
  browser_->activateWindow();
}

}  // namespace ostrel::manager
