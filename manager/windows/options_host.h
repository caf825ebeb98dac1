// What the options windows need from the main window: its seams, its status
// line, its size (SaveConfig writes it) and word that the window closed (the
// main window then enables its menu bar and tool buttons again).
#pragma once

#include <QString>
#include <functional>

#include "foundation/config_io.h"
#include "manager/seams/seams.h"

namespace ostrel::manager {

struct OptionsHost {
  ManagerSeams* seams = nullptr;
  std::function<void(const QString&)> ShowStatus;
  std::function<void()> Closed;
  std::function<foundation::WindowSize()> MainWindowSize;
};

}  // namespace ostrel::manager
