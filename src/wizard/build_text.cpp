/*
 * Turns the build's progress numbers into the build page's texts: the estimate, percent, timers,
 * the done summary and one line per stage. TrackStage keeps each stage's start time and duration
 * across frames in arrays the caller owns. StageLineFor reads those durations, together with a
 * BuildFacts snapshot taken once per frame, to choose each line's mark, tone, counters and timer.
 */
#include "wizard/build_text.h"

#include <algorithm>
#include <cmath>

#include "builder/progress.h"
#include "util/text.h"
#include "wizard/texts.h"

namespace wizard {
namespace {

constexpr char kTick[] = "\xE2\x9C\x93  ";
constexpr char kBullet[] = "\xE2\x80\xA2  ";
constexpr char kNoMark[] = "    ";

// The counters of the current stage, for the stages that have them.
std::string StageDetail(int index, const BuildFacts& facts) {
  // Counters show only once a total is known, so a stage never reads "0 of 0".
  if (index == 0 && facts.bytes_total != 0) {
    return kSeparator + util::SizeText(facts.bytes_done) + " of " + util::SizeText(facts.bytes_total);
  }
  if (index == 2 && facts.parts_total != 0) {
    return kSeparator + util::Format("%d / %d", facts.parts_done, facts.parts_total);
  }
  if (index == 4 && facts.shaders_total != 0) {
    return kSeparator + util::Format("%d / %d", facts.shaders_done, facts.shaders_total);
  }
  return {};
}

}  // namespace

std::string EstimateText(double elapsed_seconds, float fraction) {
  const std::string usable = std::string(kSeparator) + "your PC stays usable";
  // Early on the pace is dominated by reading the game files, which says little about the compile.
  if (elapsed_seconds <= 20 || fraction <= 0.05f) return "Usually 20 to 40 minutes" + usable;
  // Remaining time is projected from the pace so far. Example: 600 s at 0.25 gives 2400 − 600 =
  // 1800 s, shown as "about 30 min".
  double left = elapsed_seconds / fraction - elapsed_seconds;
  std::string when = left < 90 ? "about a minute" : util::Format("about %d min", static_cast<int>(std::lround(left / 60)));
  return when + " left" + usable;
}

// The cast truncates, so 0.999 shows 99%, and 100% appears only when the fraction reaches 1.
std::string PercentText(float fraction) { return util::Format("%d%%", static_cast<int>(100 * fraction)); }

const char* StoppedTitle(bool cancel_requested) { return cancel_requested ? "Build stopped" : "The build stopped"; }

std::string TimerText(double seconds) {
  // The negated test also returns empty for NaN.
  if (!(seconds >= 1)) return {};
  int whole = static_cast<int>(seconds);
  // Minutes are not folded into hours. Example: 125.7 s becomes whole 125, shown as "2:05"; 3700 s
  // shows "61:40".
  return util::Format("%d:%02d", whole / 60, whole % 60);
}

std::string DoneSummaryText(double build_minutes, const std::string& shown_folder) {
  // Example: 0.4 minutes rounds to 0, raised to 1, giving "Built in 1 minute".
  long minutes = std::max(1L, std::lround(build_minutes));
  return util::Format(minutes == 1 ? "Built in %ld minute" : "Built in %ld minutes", minutes) + kSeparator +
         "installed to " + shown_folder;
}

std::string CreditText(const std::string& version) {
  return std::string(kAuthorCredit) + kSeparator + "version " + version;
}

void TrackStage(int64_t (&started)[5], double (&seconds)[5], int& shown, int stage, int64_t now) {
  if (stage == shown) return;
  // `stage` must be 0 to 4. A stage that is skipped keeps its earlier values. Example: moving from
  // 0 straight to 2 times stage 0 and starts stage 2, while stage 1 is untouched.
  if (shown >= 0) seconds[shown] = static_cast<double>(now - started[shown]) / 1e9;
  started[stage] = now;
  shown = stage;
}

StageLine StageLineFor(int index, const BuildFacts& facts, double finished_seconds, double current_seconds) {
  const std::string name = builder::kStageNames[index];
  // A finished, successful build ticks every line, its last stage included.
  if (index < facts.stage || (facts.finished && facts.succeeded)) {
    return {kTick + name, StageTone::Finished, TimerText(finished_seconds)};
  }
  if (index == facts.stage && facts.running) {
    return {kBullet + name + StageDetail(index, facts), StageTone::Current, TimerText(current_seconds)};
  }
  // The stage that was current when an unsuccessful build ended is marked Failed and shows no
  // timer.
  if (index == facts.stage && facts.finished) return {kNoMark + name, StageTone::Failed, {}};
  return {kNoMark + name, StageTone::Waiting, {}};
}

}  // namespace wizard
