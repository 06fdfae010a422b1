#pragma once

#include "builder/progress.h"

namespace builder {

// Turns the game copy in paths.source into a native build in paths.game_dir, reporting through
// `progress` and stopping when progress.cancel is set. Returns 0 on success, 2 when the game copy was
// rejected, 3 when the C++ tools are missing or unusable, 4 for any other failure; the reason is then
// in progress.error. Runs on a worker thread.
int BuildGame(const Paths& paths, int jobs, Progress& progress);

}  // namespace builder
