/*
 * Checks the build plan's arithmetic. It covers how the overall progress fraction is pieced
 * together from five weighted stage slices, holds its highest value within a build and reaches 1.0
 * only on success. It also covers how compile worker counts and default job counts are bounded.
 * Each test sets stage and stage_fraction directly on a plain Progress value and reads
 * OverallFraction, so no build runs. Most checks loop over small tables of inputs and expected
 * results.
 */
#include "builder/build_plan.h"

#include <gtest/gtest.h>

namespace {

TEST(BuildPlanTest, OverallFractionFillsEachStagesSlice) {
  builder::Progress progress;
  EXPECT_FLOAT_EQ(builder::OverallFraction(progress), 0.0f);
  progress.stage = 2;
  progress.stage_fraction = 0.5f;
  // Stage 2 starts at 0.26 and spans 0.44, so half of it gives 0.26 + 0.44 × 0.5 = 0.48.
  EXPECT_FLOAT_EQ(builder::OverallFraction(progress), 0.48f);
  progress.stage = 4;
  progress.stage_fraction = 1.0f;
  // The last stage full would make 1.0, but a build that has not succeeded is held at 0.999, and
  // done alone does not lift that cap.
  EXPECT_FLOAT_EQ(builder::OverallFraction(progress), 0.999f);
  progress.done = true;
  EXPECT_FLOAT_EQ(builder::OverallFraction(progress), 0.999f);
  // Only succeeded lifts the cap to 1.0.
  progress.succeeded = true;
  EXPECT_FLOAT_EQ(builder::OverallFraction(progress), 1.0f);
}

struct ClampCase {
  int stage;
  float stage_fraction;
  float overall;
};

TEST(BuildPlanTest, OverallFractionClampsItsInputs) {
  // Out-of-range inputs are clamped. Stage 9 with 3.0 acts as stage 4 full and is capped at 0.999,
  // stage -1 with -1.0 acts as stage 0 empty, and stage 1 full lands on stage 2's start, 0.26.
  for (const ClampCase& c : {ClampCase{9, 3.0f, 0.999f}, ClampCase{-1, -1.0f, 0.0f}, ClampCase{1, 1.0f, 0.26f}}) {
    builder::Progress progress;
    progress.stage = c.stage;
    progress.stage_fraction = c.stage_fraction;
    EXPECT_FLOAT_EQ(builder::OverallFraction(progress), c.overall) << c.stage << " " << c.stage_fraction;
  }
}

// What a reader can catch while the build moves on: a stage's fraction cleared before the next stage
// is stored, or a converter log read from its start again. The shown fraction holds its highest value
// until a new build starts.
TEST(BuildPlanTest, OverallFractionNeverGoesBackUntilANewStart) {
  builder::Progress progress;
  progress.stage = 3;
  progress.stage_fraction = 1.0f;
  EXPECT_FLOAT_EQ(builder::OverallFraction(progress), 0.75f);
  progress.stage_fraction = 0.0f;  // SetStage(4) half done
  // Stage 3's base is 0.70, so without the hold the fraction would drop here from 0.75 to 0.70.
  EXPECT_FLOAT_EQ(builder::OverallFraction(progress), 0.75f);
  progress.stage = 4;
  EXPECT_FLOAT_EQ(builder::OverallFraction(progress), 0.75f);
  progress.stage_fraction = 0.4f;
  // Stage 4 gives 0.75 + 0.25 × 0.4 = 0.85; the later 0.2 would give 0.80 and is held at 0.85.
  EXPECT_FLOAT_EQ(builder::OverallFraction(progress), 0.85f);
  progress.stage_fraction = 0.2f;
  EXPECT_FLOAT_EQ(builder::OverallFraction(progress), 0.85f);
  // StartProgress clears the held maximum and marks the build running and not done, so the
  // fraction may start again from 0.
  builder::StartProgress(progress, 0);
  EXPECT_FLOAT_EQ(builder::OverallFraction(progress), 0.0f);
  EXPECT_TRUE(progress.running);
  EXPECT_FALSE(progress.done);
}

struct WorkersCase {
  int jobs;
  size_t parts;
  int workers;
};

TEST(BuildPlanTest, CompileWorkersStayWithinOneToSixtyFourAndTheParts) {
  // Expected workers are the smaller of jobs and parts, kept within 1 to 64. So 64 jobs over 10
  // parts give 10, the largest int gives 64, and zero or negative jobs or zero parts give 1.
  for (const WorkersCase& c : {WorkersCase{1, 10, 1}, WorkersCase{64, 10, 10}, WorkersCase{64, 100, 64},
                               WorkersCase{65, 100, 64}, WorkersCase{2147483647, 5000, 64}, WorkersCase{0, 10, 1},
                               WorkersCase{-7, 10, 1}, WorkersCase{8, 0, 1}, WorkersCase{8, 1, 1}}) {
    EXPECT_EQ(builder::CompileWorkers(c.jobs, c.parts), c.workers) << c.jobs << " jobs, " << c.parts << " parts";
  }
}

struct StageSlice {
  int stage;
  float start;
  float end;
};

// Each stage's share of the bar: 0.20 + 0.06 + 0.44 + 0.05 + 0.25 = 1.0.
const StageSlice kStageSlices[] = {
    {0, 0.00f, 0.20f}, {1, 0.20f, 0.26f}, {2, 0.26f, 0.70f}, {3, 0.70f, 0.75f}, {4, 0.75f, 1.00f},
};

// A fresh Progress each call, so no maximum held from an earlier reading can raise the result.
float FractionAt(int stage, float stage_fraction) {
  builder::Progress progress;
  progress.stage = stage;
  progress.stage_fraction = stage_fraction;
  return builder::OverallFraction(progress);
}

// The bar never jumps or goes back between stages, and the whole build fills it exactly.
TEST(BuildPlanTest, EachStageEndsWhereTheNextStartsAndTheLastEndsTheWhole) {
  for (const StageSlice& slice : kStageSlices) {
    EXPECT_FLOAT_EQ(FractionAt(slice.stage, 0.0f), slice.start) << slice.stage;
    if (slice.stage < 4) {
      EXPECT_FLOAT_EQ(FractionAt(slice.stage, 1.0f), slice.end) << slice.stage;
      EXPECT_FLOAT_EQ(FractionAt(slice.stage, 1.0f), FractionAt(slice.stage + 1, 0.0f)) << slice.stage;
    }
  }
  // The last slice reaches the whole; a running build shows at most 0.999 of it.
  EXPECT_FLOAT_EQ(builder::kStageBase[4] + builder::kStageWeight[4], kStageSlices[4].end);
  // Halfway through stage 4 is 0.75 + 0.25 × 0.5 = 0.875, below the cap.
  EXPECT_FLOAT_EQ(FractionAt(4, 1.0f), 0.999f);
  EXPECT_FLOAT_EQ(FractionAt(4, 0.5f), 0.875f);
}

struct JobsCase {
  double gib;
  unsigned threads;
  int jobs;
};

// Expected jobs are the smaller of memory in whole 2 GiB units and threads less one, kept within 1
// to 32. For example, 16 GiB and 8 threads give min(8, 7) = 7, 15.9 GiB holds only 7 whole units,
// and 256 GiB with 128 threads stop at 32.
const JobsCase kJobsCases[] = {
    {16, 8, 7}, {8, 8, 4}, {3, 8, 1}, {3, 1, 1}, {256, 128, 32}, {15.9, 16, 7}, {64, 1, 1}, {0, 0, 1}, {64, 4, 3},
};

TEST(BuildPlanTest, DefaultJobsGivesEachCompilerTwoGibAndLeavesAThreadFree) {
  for (const JobsCase& c : kJobsCases) {
    // The fractional 15.9 case truncates to a byte count just under 16 GiB.
    uint64_t memory = static_cast<uint64_t>(c.gib * 1024 * 1024 * 1024);
    EXPECT_EQ(builder::DefaultJobsFor(memory, c.threads), c.jobs) << c.gib << " GiB, " << c.threads << " threads";
  }
  // With no fixed inputs, only the 1 to 32 range can be checked.
  EXPECT_GE(builder::DefaultJobs(), 1);
  EXPECT_LE(builder::DefaultJobs(), 32);
}

}  // namespace
