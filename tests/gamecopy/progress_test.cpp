#include "builder/progress.h"

#include <gtest/gtest.h>

#include "support/temp_folder.h"
#include "util/files.h"
#include "util/log.h"

namespace {

TEST(ProgressTest, LinesAreTrimmedByAHundredPastFourHundred) {
  builder::Progress progress;
  for (int i = 1; i <= 401; ++i) progress.AddLine("line " + std::to_string(i));
  std::vector<std::string> all = progress.TailLines(1000);
  ASSERT_EQ(all.size(), 301u);
  EXPECT_EQ(all.front(), "line 101");
  EXPECT_EQ(all.back(), "line 401");
  EXPECT_EQ(progress.TailLines(2), (std::vector<std::string>{"line 400", "line 401"}));
  EXPECT_TRUE(progress.TailLines(0).empty());
}

TEST(ProgressTest, BuildLogWritesTheBuildLogAndTheSetupLog) {
  TempFolder temp;
  util::SetLogFile(temp.path / L"setup.log");
  builder::Progress progress;
  progress.running = true;
  builder::BuildLog log{progress, temp.path / L"build.log"};
  log.SetStage(0);
  progress.stage_fraction = 0.5f;
  log.SetStage(1);
  log.Line("translating");
  log.Fail("Cancelled.");
  util::SetLogFile({});

  EXPECT_EQ(util::ReadFileText(temp.path / L"build.log"),
            "== Read your game files\n== Translate the game to PC code\ntranslating\nFAILED: Cancelled.\n");
  std::string setup_log = util::ReadFileText(temp.path / L"setup.log");
  EXPECT_NE(setup_log.find(" FAILED: Cancelled.\r\n"), std::string::npos) << setup_log;
  EXPECT_EQ(progress.stage, 1);
  EXPECT_EQ(progress.stage_fraction, 0.0f);
  EXPECT_EQ(progress.Error(), "Cancelled.");
  EXPECT_EQ(progress.Note(), "");
  EXPECT_TRUE(progress.done);
  EXPECT_FALSE(progress.running);
  EXPECT_FALSE(progress.succeeded);
  EXPECT_EQ(progress.TailLines(1), (std::vector<std::string>{"FAILED: Cancelled."}));
}

TEST(ProgressTest, ByteProgressSetsTheStageFraction) {
  builder::Progress progress;
  builder::SetByteProgress(progress, 256, 1024);
  EXPECT_EQ(progress.bytes_done, 256u);
  EXPECT_FLOAT_EQ(progress.stage_fraction, 0.25f);
  builder::SetByteProgress(progress, 0, 0);
  EXPECT_EQ(progress.bytes_done, 0u);
  EXPECT_FLOAT_EQ(progress.stage_fraction, 1.0f);
}

}  // namespace
