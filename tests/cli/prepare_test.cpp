#include "cli/prepare.h"

#include <gtest/gtest.h>

namespace {

struct DueCase {
  float fraction;
  int stage;
  float last_fraction;
  int last_stage;
  bool due;
};

const DueCase kDueCases[] = {
    {0.0f, 0, -1.0f, -1, true},     // the first round always reports
    {0.001f, 0, 0.0f, 0, false},
    {0.0025f, 0, 0.0f, 0, true},
    {0.2f, 1, 0.2f, 0, true},       // a new stage reports even without progress
    {0.5f, 2, 0.4995f, 2, false},
};

TEST(PrepareTest, ProgressLinesOnlyForVisibleChange) {
  for (const DueCase& c : kDueCases) {
    EXPECT_EQ(cli::ProgressLineDue(c.fraction, c.stage, c.last_fraction, c.last_stage), c.due)
        << c.fraction << " " << c.stage << " after " << c.last_fraction << " " << c.last_stage;
  }
}

TEST(PrepareTest, ProgressLineNamesTheStage) {
  EXPECT_EQ(cli::ProgressLine(0.0f, 0), "progress 0.000 Read your game files");
  EXPECT_EQ(cli::ProgressLine(0.2346f, 1), "progress 0.235 Translate the game to PC code");
  EXPECT_EQ(cli::ProgressLine(0.48f, 2), "progress 0.480 Compile");
  EXPECT_EQ(cli::ProgressLine(0.999f, 4), "progress 0.999 Prepare the shaders");
}

struct JobsCase {
  const char* value;
  int jobs;
};

TEST(PrepareTest, JobsReadLikeAtolWithinOneToSixtyFour) {
  const JobsCase cases[] = {{"", 5},   {"0", 5},     {"abc", 5},  {"-3", 5},        {"1", 1},
                            {" 12x", 12}, {"64", 64}, {"65", 64}, {"99999999999999999999", 64}, {"4294967297", 64}};
  for (const JobsCase& c : cases) EXPECT_EQ(cli::JobsOption(c.value, 5), c.jobs) << c.value;
}

}  // namespace
