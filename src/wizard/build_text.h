#pragma once

#include <cstdint>
#include <string>

namespace wizard {

// The muted line under "Building your game": a rough figure until the build has run long enough
// for its own pace to mean something.
std::string EstimateText(double elapsed_seconds, float fraction);

// The ring's centre: the whole percent, never rounded up.
std::string PercentText(float fraction);

// Title of a build that ended badly.
const char* StoppedTitle(bool cancel_requested);

// Whole minutes and remaining seconds; empty under one second, when a timer is not worth showing.
std::string TimerText(double seconds);

// "Built in %d minutes  ·  installed to <folder>", the minutes rounded to the nearest, at least one
// ("1 minute" alone).
std::string DoneSummaryText(double build_minutes, const std::string& shown_folder);

// The muted line of the done and installed pages' bottom bar.
std::string CreditText(const std::string& version);

// When the current stage changes, the stage that was shown gets its duration and the new one its
// start. Stage times are steady-clock nanoseconds.
void TrackStage(int64_t (&started)[5], double (&seconds)[5], int& shown, int stage, int64_t now);

// The build's state as the stage lines need it, read once per frame.
struct BuildFacts {
  int stage = 0;  // the current stage
  bool running = false;
  bool finished = false;
  bool succeeded = false;
  uint64_t bytes_done = 0;
  uint64_t bytes_total = 0;
  int parts_done = 0;
  int parts_total = 0;
  int shaders_done = 0;
  int shaders_total = 0;
};

// The colour role of a stage line.
enum class StageTone { Finished, Current, Failed, Waiting };

struct StageLine {
  std::string text;  // prefix, the stage's name and its counters
  StageTone tone = StageTone::Waiting;
  std::string timer;  // empty when no timer shows
};

// The line of stage `index`. `finished_seconds` is how long the stage took once it is over;
// `current_seconds` how long it has been the current one.
StageLine StageLineFor(int index, const BuildFacts& facts, double finished_seconds, double current_seconds);

}  // namespace wizard
