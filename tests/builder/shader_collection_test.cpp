/*
 * Checks the rules of the shader-collection run, in which a game run saves shaders. The rules
 * decide when to stop polling the game, how long to move its windows, the progress fraction over
 * time, the environment block the game gets and its command line. StopTime feeds a schedule of
 * saves to CollectShouldStop tick by tick, so the stop rule is tested without a game. Environment
 * blocks are Windows-style runs of null-terminated entries ended by an empty one, built by Block
 * and read back by Entries.
 */
#include "builder/shader_collection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "util/text.h"

namespace builder {
namespace {

// Polls a simulated game every 250 ms as the run does; returns when the rule stops it (0: never
// within 200 s). `saves` are the seconds at which the game saves one shader each.
double StopTime(const std::vector<double>& saves, int initial_count = 0, double cancel_at = 1e9) {
  CollectWatch watch;
  // Both counts start at what was already saved, so only shaders saved during this run count as
  // new.
  watch.initial_count = watch.last_count = initial_count;
  for (int tick = 1; tick <= 800; ++tick) {
    double t = tick * 0.25;
    // The count seen at time t is the starting count plus every save due by then.
    int count = initial_count + static_cast<int>(std::count_if(saves.begin(), saves.end(), [&](double s) { return s <= t; }));
    // The stop request turns true at the first tick at or after cancel_at.
    if (CollectShouldStop(watch, t, count, t >= cancel_at)) return t;
  }
  return 0.0;
}

TEST(ShaderCollectionTest, StopRule) {
  struct Case {
    const char* what;
    std::vector<double> saves;
    int initial_count;
    double cancel_at;
    double earliest;
    double latest;
  };
  std::vector<double> every_ten;
  for (double s = 10; s < 200; s += 10) every_ten.push_back(s);
  // The expected stops fit these rules: 20 s after the last new save (15 + 20 = 35, 80 + 20 =
  // 100), 90 s when nothing new is saved whatever was there before, at most 180 s while saves keep
  // coming, and at once on a stop request.
  const Case cases[] = {
      {"saves at 10 and 15 s", {10, 15}, 0, 1e9, 35.0, 35.5},
      {"none saved", {}, 0, 1e9, 90.0, 90.5},
      {"none saved beyond earlier runs", {}, 4, 1e9, 90.0, 90.5},
      {"a saved shader at 80 s keeps it going", {80}, 0, 1e9, 100.0, 100.5},
      {"one every 10 s", every_ten, 0, 1e9, 180.0, 180.5},
      {"a stop request", {10}, 0, 12.0, 12.0, 12.0},
  };
  for (const Case& c : cases) {
    double stop = StopTime(c.saves, c.initial_count, c.cancel_at);
    // The lower bound allows for rounding. Where the window has width, the stop must fall after
    // its start, at 35.25 or 35.5 rather than exactly 35.
    EXPECT_GT(stop, c.earliest - 1e-9) << c.what;
    EXPECT_LE(stop, c.latest) << c.what;
    if (c.earliest > 0 && c.latest > c.earliest) {
      EXPECT_GT(stop, c.earliest) << c.what;
    }
  }
}

TEST(ShaderCollectionTest, WindowsAreMovedOnlyInTheFirstMinute) {
  // Windows are moved before 60 s, never from 60 s on.
  EXPECT_TRUE(MovesGameWindows(0.25));
  EXPECT_TRUE(MovesGameWindows(59.75));
  EXPECT_FALSE(MovesGameWindows(60.0));
  EXPECT_FALSE(MovesGameWindows(75.0));
}

TEST(ShaderCollectionTest, FractionFillsItsSliceInTheFirstMinute) {
  // The expected values fit a straight rise of 0.07 over the first minute, so at 35 s it is 0.86 +
  // 0.07 × 35 / 60 ≈ 0.901. From 60 s it stays at 0.93.
  EXPECT_NEAR(CollectFraction(0.0), 0.86, 1e-6);
  EXPECT_NEAR(CollectFraction(35.0), 0.90, 0.002);
  EXPECT_NEAR(CollectFraction(60.0), 0.93, 1e-6);
  EXPECT_NEAR(CollectFraction(150.0), 0.93, 1e-6);
}

std::vector<std::wstring> Entries(const toolchain::BuildEnvironment& block) {
  std::vector<std::wstring> entries;
  // Each step skips an entry and its null, and the loop stops at the empty entry that ends the
  // block.
  for (const wchar_t* entry = block.data(); *entry; entry += wcslen(entry) + 1) entries.emplace_back(entry);
  return entries;
}

toolchain::BuildEnvironment Block(const std::vector<std::wstring>& entries) {
  toolchain::BuildEnvironment block;
  for (const std::wstring& entry : entries) {
    block.insert(block.end(), entry.begin(), entry.end());
    block.push_back(L'\0');
  }
  // This extra null ends the block, so an empty list gives a block of a single null.
  block.push_back(L'\0');
  return block;
}

TEST(ShaderCollectionTest, EnvironmentSetsTheRunsVariablesInOrder) {
  // The base holds a lower-case kvr_audio_mute and an old KVR_CONFIG, both of which the run must
  // replace.
  toolchain::BuildEnvironment base = Block({L"Path=C:\\Windows", L"kvr_audio_mute=0", L"KVR_CONFIG=old", L"TEMP=C:\\t"});
  // Other entries keep their order. The replaced ones are gone, and the run's variables follow in
  // this fixed order with KVR_CONFIG last.
  std::vector<std::wstring> expected = {L"Path=C:\\Windows",
                                        L"TEMP=C:\\t",
                                        L"KVR_AFFINITY=FF",
                                        L"KVR_COLLECT_SHADERS=1",
                                        L"KVR_AUDIO_MUTE=1",
                                        L"MOQ8734_WINDOW_BEHIND=1",
                                        L"SDL_WINDOW_ACTIVATE_WHEN_SHOWN=0",
                                        L"SDL_WINDOW_ACTIVATE_WHEN_RAISED=0",
                                        L"KVR_CONFIG=D:\\Work\\collect_config.toml"};
  EXPECT_EQ(Entries(CollectEnvironment(base, 0xFF, L"D:\\Work\\collect_config.toml")), expected);
  // A mask of 0 gives FFFF as the affinity.
  EXPECT_EQ(toolchain::GetEnvVar(CollectEnvironment(base, 0, L"x"), L"KVR_AFFINITY"), L"FFFF");
  // Masks are written in upper-case hex with no padding, so 0xABCDEF0123 becomes ABCDEF0123.
  EXPECT_EQ(toolchain::GetEnvVar(CollectEnvironment(base, 0xABCDEF0123ull, L"x"), L"KVR_AFFINITY"), L"ABCDEF0123");
}

TEST(ShaderCollectionTest, GameCommandLine) {
  Paths paths;
  paths.game_dir = L"C:\\Games\\Korvath Eldrune";
  paths.build_dir = L"D:\\Work\\kvr build";
  // The game path and the log file in the build folder are quoted for their spaces, and the
  // remaining options are fixed.
  EXPECT_EQ(CollectCommandLine(paths),
            L"\"C:\\Games\\Korvath Eldrune\\kvr.exe\" --log_file=\"D:\\Work\\kvr build\\collect.log\" --log_level=info"
            L" --audio_mute=true --fullscreen=false --mnk_mode=false --vsync=false"
            L" --d3d12_allow_variable_refresh_rate_and_tearing=false --native_renderer=main --gpu_backend=d3d12");
}

}  // namespace
}  // namespace builder
