#include "manager/seams/url_opener.h"

#include <QDesktopServices>
#include <QObject>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

namespace ostrel::manager {

QtUrlOpener::QtUrlOpener() : running_(std::make_unique<QObject>()) {}

QtUrlOpener::~QtUrlOpener() {
  // Stopping an opener reports its end; nobody is left to hear it.
  for (QObject* process : running_->children()) process->disconnect();
}

void QtUrlOpener::Open(const std::string& address, std::function<void()> failed) {
  const QUrl url = QUrl::fromUserInput(QString::fromStdString(address));
  const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
  if (opener.isEmpty()) {
    if (!QDesktopServices::openUrl(url)) failed();
    return;
  }
  // Owned by running_ until it ends; what it prints stays on our own streams.
  auto* process = new QProcess(running_.get());
  process->setProcessChannelMode(QProcess::ForwardedChannels);
  process->setStandardInputFile(QProcess::nullDevice());
  QObject::connect(process, &QProcess::finished, process,
                   [process, failed](int code, QProcess::ExitStatus status) {
                     process->deleteLater();
                     if (status != QProcess::NormalExit || code != 0) failed();
                   });
  QObject::connect(process, &QProcess::errorOccurred, process,
                   [process, failed](QProcess::ProcessError error) {
                     // A crash or a broken pipe ends in `finished` as well.
                     if (error != QProcess::FailedToStart) return;
                     process->deleteLater();
                     failed();
                   });
  process->start(opener, {url.toString(QUrl::FullyEncoded)});
}

}  // namespace ostrel::manager
