#include "manager/seams/help_viewer.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QTextBrowser>
#include <QUrl>
#include <algorithm>

#include "manager/common/pictures.h"
#include "manager/seams/dialog_owner.h"

namespace ostrel::manager {
namespace {

// Centred over `over` (the screen's middle without it), wholly on the screen.
void CentreOver(QWidget& window, const QWidget* over) {
  QScreen* screen = over != nullptr ? over->screen() : QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  const QRect area = screen->availableGeometry();
  QRect frame = window.frameGeometry();
  frame.moveCenter(over != nullptr ? over->frameGeometry().center() : area.center());
  frame.moveLeft(std::max(area.left(), std::min(frame.left(), area.right() - frame.width() + 1)));
  frame.moveTop(std::max(area.top(), std::min(frame.top(), area.bottom() - frame.height() + 1)));
  window.move(frame.topLeft());
}

}  // namespace

QtHelpViewer::QtHelpViewer() = default;
QtHelpViewer::~QtHelpViewer() = default;

void QtHelpViewer::ShowHelp(const std::string& help_file, const std::string& topic) {
  if (!browser_) {
    browser_ = std::make_unique<QTextBrowser>();
    // A dialog-type window: only such a window is hung on its owner by the
    // X11 window system, the others stand alone whatever their owner.
    browser_->setWindowFlags(Qt::Dialog | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    browser_->setWindowTitle(QStringLiteral("Ostrel Help"));
    browser_->setWindowIcon(pictures::AppIcon());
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
  // It belongs to the window it is called from, so that it comes and stays
  // above it, also above an options window (which stays on top), and stands
  // on its own once that window closes; called from itself it keeps its
  // owner. Opened anew over the caller; an open one stays put.
  QWidget* const caller = DialogOwner();
  if (caller != browser_.get()) {
    const bool open = browser_->isVisible();
    const QPoint at = browser_->pos();
    StandAboveWhileShown(*browser_, caller);
    if (open) {
      browser_->move(at);
    } else {
      CentreOver(*browser_, caller);
    }
  }
  browser_->show();
  browser_->raise();
  browser_->activateWindow();
}

}  // namespace ostrel::manager
