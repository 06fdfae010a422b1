#pragma once

#include <string>

#include "cli/args.h"

namespace cli {

// Exit codes shared by the prepare mode and the window.
constexpr int kExitOk = 0;
constexpr int kExitNoGameCopy = 2;
constexpr int kExitToolsMissing = 3;
constexpr int kExitOther = 4;

// Builds and installs the game without a window, reporting progress lines on standard output.
int Prepare(const Args& args);

// Writes text + "\n" with one WriteFile to the inherited standard output; nothing when there is none.
void WriteLine(const std::string& text);

}  // namespace cli
