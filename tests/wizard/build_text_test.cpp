// The texts of the build and done pages: the estimate, the stage lines with their counters and
// timers, and the summary of a finished build.
#include "wizard/build_text.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using wizard::BuildFacts;
using wizard::StageTone;

// Every estimate ends with this suffix, the separator included.
const std::string kUsable = "  \xC2\xB7  your PC stays usable";

TEST(BuildTextTest, EstimateWaitsForTwentySecondsAndFivePercent) {
  struct Case {
    double elapsed;
    float fraction;
    std::string text;
  };
  // Remaining time is elapsed × (1 − fraction) / fraction, rounded to whole minutes. For example,
  // 21 s at 0.1 gives 189 s, so 3 min, and 1200 s at 0.25 gives 3600 s, so 60 min. Anything under
  // 90 s reads "about a minute", and exactly 90 s rounds up to 2. The usual text stays while
  // elapsed is at most 20 s or the fraction is at most 0.05f.
  for (const Case& c : std::vector<Case>{
           {0, 0.0f, "Usually 20 to 40 minutes" + kUsable},
           {19, 0.5f, "Usually 20 to 40 minutes" + kUsable},
           {20, 0.5f, "Usually 20 to 40 minutes" + kUsable},
           {600, 0.05f, "Usually 20 to 40 minutes" + kUsable},
           {600, 0.5f, "about 10 min left" + kUsable},
           {600, 0.99f, "about a minute left" + kUsable},
           {21, 0.1f, "about 3 min left" + kUsable},           // 189 s left
           {100, 0.5f, "about 2 min left" + kUsable},          // 100 s left rounds to 2
           {89 * 0.5, 0.5f, "about a minute left" + kUsable},  // 44.5 s left
           {90, 0.5f, "about 2 min left" + kUsable},           // exactly 90 s left
           {1200, 0.25f, "about 60 min left" + kUsable},
       }) {
    EXPECT_EQ(wizard::EstimateText(c.elapsed, c.fraction), c.text) << c.elapsed << " s at " << c.fraction;
  }
}

TEST(BuildTextTest, TimersShowMinutesAndSecondsFromOneSecond) {
  struct Case {
    double seconds;
    std::string text;
  };
  // Times are truncated to whole seconds and show nothing under 1 s, negatives included. Minutes
  // never roll into hours: 754.2 s is 12 × 60 + 34, and 3600 s reads 60:00.
  for (const Case& c : std::vector<Case>{{0, ""},
                                         {0.999, ""},
                                         {-5, ""},
                                         {1, "0:01"},
                                         {59.9, "0:59"},
                                         {60, "1:00"},
                                         {754.2, "12:34"},
                                         {3600, "60:00"}}) {
    EXPECT_EQ(wizard::TimerText(c.seconds), c.text) << c.seconds;
  }
}

// The percent is truncated, so 0.489 reads 48% and only a full 1.0 reads 100%.
TEST(BuildTextTest, PercentIsTruncatedAndTitleNamesAStop) {
  EXPECT_EQ(wizard::PercentText(0.0f), "0%");
  EXPECT_EQ(wizard::PercentText(0.489f), "48%");
  EXPECT_EQ(wizard::PercentText(0.999f), "99%");
  EXPECT_EQ(wizard::PercentText(1.0f), "100%");
  EXPECT_STREQ(wizard::StoppedTitle(true), "Build stopped");
  EXPECT_STREQ(wizard::StoppedTitle(false), "The build stopped");
}

TEST(BuildTextTest, SummaryRoundsToWholeMinutesAndAtLeastOne) {
  struct Case {
    double minutes;
    const char* start;
  };
  // Minutes round to nearest, with 1.49 giving 1 and 1.5 giving 2, and never go below 1. Only a
  // count of 1 takes the singular "minute".
  for (const Case& c : std::vector<Case>{{40.0 / 60, "Built in 1 minute"},
                                         {0.1, "Built in 1 minute"},
                                         {0, "Built in 1 minute"},
                                         {1.49, "Built in 1 minute"},
                                         {1.5, "Built in 2 minutes"},
                                         {27.4, "Built in 27 minutes"}}) {
    EXPECT_EQ(wizard::DoneSummaryText(c.minutes, "D:\\Games\\Korvath Eldrune"),
              std::string(c.start) + "  \xC2\xB7  installed to D:\\Games\\Korvath Eldrune")
        << c.minutes;
  }
  EXPECT_EQ(wizard::CreditText("1.4.0"), "KVRSetup by the Korvath Eldrune PC project  \xC2\xB7  version 1.4.0");
}

// Facts for a build in progress at `stage`, with every counter left at its default.
BuildFacts Running(int stage) {
  BuildFacts facts;
  facts.stage = stage;
  facts.running = true;
  return facts;
}

TEST(BuildTextTest, StageLines) {
  const std::string tick = "\xE2\x9C\x93  ";
  const std::string bullet = "\xE2\x80\xA2  ";
  const std::string dot = "  \xC2\xB7  ";
  BuildFacts copying = Running(0);
  // 3 << 29 is 1.5 GiB and 12 << 30 is 12 GiB, which read "1.5 GB" and "12 GB" under SizeText's
  // one-decimal and whole-number ranges.
  copying.bytes_done = 3ull << 29;  // 1.5 GiB
  copying.bytes_total = 12ull << 30;
  BuildFacts compiling = Running(2);
  compiling.parts_done = 120;
  compiling.parts_total = 300;
  BuildFacts counting_nothing = Running(2);  // the part count is not known yet
  counting_nothing.parts_done = 5;
  BuildFacts shaders = Running(4);
  shaders.shaders_done = 17;
  shaders.shaders_total = 40;
  shaders.parts_total = 300;  // other stages' counters stay out of the line
  shaders.bytes_total = 1;
  BuildFacts failed;
  failed.stage = 2;
  failed.finished = true;
  BuildFacts succeeded;
  succeeded.stage = 4;
  succeeded.finished = true;
  succeeded.succeeded = true;
  BuildFacts never_started;  // a forced build page with no build behind it

  struct Case {
    const char* what;
    int index;
    BuildFacts facts;
    double finished_seconds;
    double current_seconds;
    std::string text;
    StageTone tone;
    std::string timer;
  };
  // A tick marks a finished stage, a bullet the current one, and four spaces a waiting or failed
  // one. A counter shows only when its stage's total is known. A finished stage's timer comes from
  // finished_seconds and the current stage's from current_seconds, each empty under one second. A
  // failed stage gets no mark and no timer. With nothing running, stage 0 is just waiting.
  for (const Case& c : std::vector<Case>{
           {"copying", 0, copying, 0, 75, bullet + "Read your game files" + dot + "1.5 GB of 12 GB", StageTone::Current,
            "1:15"},
           {"copying, total unknown", 0, Running(0), 0, 0.5, bullet + "Read your game files", StageTone::Current, ""},
           {"translating has no counters", 1, Running(1), 0, 3, bullet + "Translate the game to PC code",
            StageTone::Current, "0:03"},
           {"compiling", 2, compiling, 0, 200, bullet + "Compile" + dot + "120 / 300", StageTone::Current, "3:20"},
           {"compiling, total unknown", 2, counting_nothing, 0, 2, bullet + "Compile", StageTone::Current, "0:02"},
           {"shaders", 4, shaders, 0, 9, bullet + "Prepare the shaders" + dot + "17 / 40", StageTone::Current, "0:09"},
           {"finished earlier stage", 0, compiling, 61, 999, tick + "Read your game files", StageTone::Finished,
            "1:01"},
           {"finished in under a second", 1, compiling, 0.4, 999, tick + "Translate the game to PC code",
            StageTone::Finished, ""},
           {"later stage", 3, compiling, 0, 999, "    Put the game together", StageTone::Waiting, ""},
           {"failed stage", 2, failed, 0, 30, "    Compile", StageTone::Failed, ""},
           {"stage before the failure", 1, failed, 5, 30, tick + "Translate the game to PC code",
            StageTone::Finished, "0:05"},
           {"stage after the failure", 3, failed, 0, 30, "    Put the game together", StageTone::Waiting, ""},
           {"success ticks the last stage", 4, succeeded, 0, 30, tick + "Prepare the shaders", StageTone::Finished,
            ""},
           {"nothing running", 0, never_started, 0, 30, "    Read your game files", StageTone::Waiting, ""},
       }) {
    wizard::StageLine line = wizard::StageLineFor(c.index, c.facts, c.finished_seconds, c.current_seconds);
    EXPECT_EQ(line.text, c.text) << c.what;
    EXPECT_EQ(line.tone, c.tone) << c.what;
    EXPECT_EQ(line.timer, c.timer) << c.what;
  }
}

// The steps run stage 0 from 10 s, stage 2 at 14 s and stage 3 at 80 s. Stage 0 takes 14 − 10 = 4
// s, and stage 2 takes 80 − 14 = 66 s. Stage 1 keeps 0 because it was never shown, and stage 3 has
// only a start, since it is still current.
TEST(BuildTextTest, StageClockRecordsEachStageWhenTheNextOneShows) {
  constexpr int64_t kSecond = 1000000000;
  int64_t started[5] = {};
  double seconds[5] = {};
  // -1 means no stage has been shown yet, so the first step starts stage 0's clock without closing
  // any other.
  int shown = -1;
  struct Step {
    int stage;
    int64_t now;
  };
  // Stage 1 passes between two frames and is never seen.
  for (const Step& step : std::vector<Step>{{0, 10 * kSecond}, {0, 11 * kSecond}, {2, 14 * kSecond},
                                            {2, 20 * kSecond}, {3, 80 * kSecond}}) {
    wizard::TrackStage(started, seconds, shown, step.stage, step.now);
  }
  EXPECT_EQ(shown, 3);
  EXPECT_DOUBLE_EQ(seconds[0], 4.0);
  EXPECT_DOUBLE_EQ(seconds[1], 0.0);
  EXPECT_DOUBLE_EQ(seconds[2], 66.0);
  EXPECT_EQ(started[2], 14 * kSecond);
  EXPECT_EQ(started[3], 80 * kSecond);
}

}  // namespace
