#pragma once

#include "cli/args.h"

namespace wizard {

// The setup window: setup, build, launcher, update hand-off and uninstall. Returns the exit code.
int Run(const cli::Args& args);

}  // namespace wizard
