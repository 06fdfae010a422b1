#pragma once

#include <string>

#include "builder/progress.h"

namespace gamecopy {

// The first build stage: identifies the copy again, checks the free space, copies or extracts the
// game files into the game folder, lists them in setup_files.txt and verifies the placed
// Default.xex. Returns 0, or after reporting through `log.Fail` the build's result code: 2 when the
// copy was rejected, 4 for every other failure. `placed_digest` receives the placed Default.xex's
// SHA-1 on success.
int PrepareGameFiles(const builder::Paths& paths, const builder::BuildLog& log, std::string& placed_digest);

}  // namespace gamecopy
