#include "builder/build_plan.h"

#include <gtest/gtest.h>

namespace {

TEST(BuildPlanTest, OverallFractionFillsEachStagesSlice) {
  builder::Progress progress;
  EXPECT_FLOAT_EQ(builder::OverallFraction(progress), 0.0f);
  progress.stage = 2;
  progress.stage_fraction = 0.5f;
  EXPECT_FLOAT_EQ(builder::OverallFraction(progress), 0.48f);
  progress.stage = 4;
  progress.stage_fraction = 1.0f;
  EXPECT_FLOAT_EQ(builder::OverallFraction(progress), 0.999f);
  progress.done = true;
  EXPECT_FLOAT_EQ(builder::OverallFraction(progress), 0.999f);
  progress.succeeded = true;
  EXPECT_FLOAT_EQ(builder::OverallFraction(progress), 1.0f);
}

TEST(BuildPlanTest, OverallFractionClampsItsInputs) {
  builder::Progress progress;
  progress.stage = 9;
  progress.stage_fraction = 3.0f;
  EXPECT_FLOAT_EQ(builder::OverallFraction(progress), 0.999f);
  progress.stage = -1;
  progress.stage_fraction = -1.0f;
  EXPECT_FLOAT_EQ(builder::OverallFraction(progress), 0.0f);
  progress.stage = 1;
  progress.stage_fraction = 1.0f;
  EXPECT_FLOAT_EQ(builder::OverallFraction(progress), 0.26f);
}

struct StageSlice {
  int stage;
  float start;
  float end;
};

const StageSlice kStageSlices[] = {
    {0, 0.00f, 0.20f}, {1, 0.20f, 0.26f}, {2, 0.26f, 0.70f}, {3, 0.70f, 0.75f}, {4, 0.75f, 1.00f},
};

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
  EXPECT_FLOAT_EQ(FractionAt(4, 1.0f), 0.999f);
  EXPECT_FLOAT_EQ(FractionAt(4, 0.5f), 0.875f);
}

struct JobsCase {
  double gib;
  unsigned threads;
  int jobs;
};

const JobsCase kJobsCases[] = {
    {16, 8, 7}, {8, 8, 4}, {3, 8, 1}, {3, 1, 1}, {256, 128, 32}, {15.9, 16, 7}, {64, 1, 1}, {0, 0, 1}, {64, 4, 3},
};

TEST(BuildPlanTest, DefaultJobsGivesEachCompilerTwoGibAndLeavesAThreadFree) {
  for (const JobsCase& c : kJobsCases) {
    uint64_t memory = static_cast<uint64_t>(c.gib * 1024 * 1024 * 1024);
    EXPECT_EQ(builder::DefaultJobsFor(memory, c.threads), c.jobs) << c.gib << " GiB, " << c.threads << " threads";
  }
  EXPECT_GE(builder::DefaultJobs(), 1);
  EXPECT_LE(builder::DefaultJobs(), 32);
}

}  // namespace
