#pragma once

#include <string>

#include "cli/args.h"

namespace cli {

// Exit codes shared by the prepare mode and the window.
constexpr int kExitOk = 0;
constexpr int kExitNoGameCopy = 2;
constexpr int kExitToolsMissing = 3;
constexpr int kExitOther = 4;

// Builds and installs the game without a window, for a program that reads our standard output line
// by line: "progress <fraction> <stage>", "note <text>" and "error <text>" lines, then the exit code.
int Prepare(const Args& args);

// Writes text + "\n" with one WriteFile to the inherited standard output; nothing when there is none.
void WriteLine(const std::string& text);

// The --jobs value read as a decimal number the way atol reads it: below 1, or no number, is the
// automatic count; above builder::kMaxJobs is that maximum.
int JobsOption(const std::string& value, int automatic);

// A progress line is due when the fraction grew by at least 0.002 or the stage changed.
bool ProgressLineDue(float fraction, int stage, float last_fraction, int last_stage);

// "progress 0.123 Compile"
std::string ProgressLine(float fraction, int stage);

}  // namespace cli
