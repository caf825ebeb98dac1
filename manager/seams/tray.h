// The tray icon, behind a seam.
//
// Available() says whether the desktop has a tray; without one the main
// window must never hide itself there. Add() shows the icon with its tip,
// Remove() takes it away; OnActivated reports a double click or a request
// for the context menu with the cursor position; OnAvailabilityChanged
// reports the desktop's tray coming or going (the Qt one looks every two
// seconds). Main thread only.
#pragma once

#include <QIcon>
#include <QPoint>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>

class QSystemTrayIcon;

namespace ostrel::manager {

enum class TrayActivation { kDoubleClick, kContextMenu, kOther };

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  virtual bool Available() const = 0;
  virtual void Add(const QIcon& icon, const QString& tip) = 0;
  virtual void Remove() = 0;
  virtual bool Shown() const = 0;

  std::function<void(TrayActivation, QPoint)> OnActivated;
  std::function<void(bool available)> OnAvailabilityChanged;
};

class QtTrayIcon final : public TrayIcon {
 public:
  QtTrayIcon();
  ~QtTrayIcon() override;
  bool Available() const override;
  void Add(const QIcon& icon, const QString& tip) override;
  void Remove() override;
  bool Shown() const override;

 private:
  std::unique_ptr<QSystemTrayIcon> icon_;
  QTimer watch_;
  bool available_ = false;
};

}  // namespace ostrel::manager
