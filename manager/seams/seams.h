// The manager's seams in one bundle, owned by the main window. The program
// gives the Qt implementations; tests give recording fakes.
#pragma once

#include <memory>

#include "manager/seams/file_chooser.h"
#include "manager/seams/help_viewer.h"
#include "manager/seams/message_boxes.h"
#include "manager/seams/tray.h"
#include "manager/seams/url_opener.h"
#include "platform/svcctl/service_control.h"

namespace ostrel::manager {

struct ManagerSeams {
  std::unique_ptr<MessageBoxes> boxes;
  std::unique_ptr<TrayIcon> tray;
  std::unique_ptr<HelpViewer> help;
  std::unique_ptr<UrlOpener> urls;
  std::unique_ptr<FileChooser> files;
  std::unique_ptr<platform::ServiceControl> services;
};

// The real ones: Qt boxes, tray, help window, desktop browser, file dialogs
// and the machine's service back-end.
ManagerSeams MakeQtSeams();

}  // namespace ostrel::manager
