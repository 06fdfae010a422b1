#pragma once

#include <cstdint>
#include <string>

#include "builder/progress.h"
#include "toolchain/build_environment.h"

namespace builder {

// The game's environment for a collection run: `base` with the run's variables set, in this order.
toolchain::BuildEnvironment CollectEnvironment(const toolchain::BuildEnvironment& base, uint64_t affinity_mask,
                                               const std::wstring& config_path);
std::wstring CollectCommandLine(const Paths& paths);

// What the run has seen of the saved shaders.
struct CollectWatch {
  int initial_count = 0;
  int last_count = 0;
  double last_change = 0.0;  // seconds since the start
};

// Takes the count seen `seconds` after the start; true when the game is to be stopped.
bool CollectShouldStop(CollectWatch& watch, double seconds, int count, bool cancel);
// Windows the game opens late are still moved out of sight, up to a point.
bool MovesGameWindows(double seconds);
float CollectFraction(double seconds);

// Starts the built game once, out of sight, until it has saved the shaders it makes itself.
// Returns how many saved shaders its folder holds afterwards (0 when it could not start).
int CollectRun(const Paths& paths, Progress& progress);

}  // namespace builder
