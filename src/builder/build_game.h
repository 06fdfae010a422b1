#pragma once

#include "builder/progress.h"
#include "toolchain/tools_discovery.h"

namespace builder {

// Turns the game copy in paths.source into a native build in paths.game_dir, reporting through
// `progress` and stopping when progress.cancel is set. Returns 0 on success, 2 when the game copy was
// rejected, 3 when the C++ tools are missing or unusable, 4 for any other failure; the reason is then
// in progress.error. Runs on a worker thread. `found_tools` is what a caller's own tools discovery
// found just before, with the same minimum version; without it the build discovers the tools itself.
int BuildGame(const Paths& paths, int jobs, Progress& progress, const toolchain::ToolsInfo* found_tools = nullptr);

}  // namespace builder
