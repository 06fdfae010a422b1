#pragma once

#include <functional>

#include "cli/args.h"
#include "wizard/app.h"

namespace wizard {

// The setup window: setup, build, launcher, update hand-off and uninstall. Returns the exit code.
int Run(const cli::Args& args);

// The open window's frames until the app quits or the window is closed. `watch`, for tests, is
// called before each frame is drawn with its number, and ends the loop by returning false.
void FrameLoop(App& app, bool hidden, const std::function<bool(int)>& watch = {});

}  // namespace wizard
