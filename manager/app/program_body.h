// The program body of Ostrel, the windowed manager.
//
// In this order: find the installation folder; the log folder (else
// ERR00205 in a box, the end, nothing logged), the conf folder (else ERR00204
// in a box and the log, the end), the help index (else ERR00003 as a
// warning, going on); the single-instance mutex "Ostrel", held across the
// processes of one user (a second instance shows ERR00001 and ends); the
// main window; the splash window for SplashMs while the event loop serves
// without user input (the window's start-up step waits); the main window
// shown; then the event loop, until a way out ends it through
// the window's one shutdown routine. Returns the exit code.
#pragma once

#include <functional>

#include "manager/seams/seams.h"
#include "manager/windows/form_menu.h"

namespace ostrel::manager {

struct ProgramOptions {
  int SplashMs = 5000;
  FormMenuOptions Form;
  // The seams the window gets; the Qt ones when empty.
  std::function<ManagerSeams()> MakeSeams;
};

// The splash for `splash_ms` with the window's start-up step held, then the
// main window shown and the step released: its first tick comes as soon as
// the event loop runs.
void ShowSplashThenWindow(TFormMenu& form, int splash_ms);

int OstrelManagerMain(int argc, char** argv, ProgramOptions options = {});

}  // namespace ostrel::manager
