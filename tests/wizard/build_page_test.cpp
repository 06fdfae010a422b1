// The build and done pages: pictures of a compiling, a stopped and a failed build and of "Ready to
// play"; a real build started from the window's state; registration on leaving the done page.
#include <gtest/gtest.h>

#include <optional>

#include "gamecopy/setup_package.h"
#include "install/manifest.h"
#include "install/shortcut.h"
#include "install/uninstall_entry.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "util/log.h"
#include "util/thread.h"
#include "window_run.h"
#include "wizard/build_page.h"

namespace {

namespace fs = std::filesystem;

constexpr int64_t kSecond = 1000000000;
constexpr uint32_t kArc = 0x5680FF;
constexpr uint32_t kTrack = 0x4A4E5C;
constexpr uint32_t kAccent = 0x2F58D2;
constexpr uint32_t kSecondary = 0x454957;
constexpr uint32_t kSecondaryDimmed = 0x363944;  // 60 % over the bottom bar
constexpr uint32_t kErrorBoxSeen = 0x562625;     // 235/255 over the background
constexpr uint32_t kLogPanel = 0x18191E;
constexpr uint32_t kAmber = 0xE3A33B;
constexpr uint32_t kRed = 0xFF8A80;

// A point inside the rightmost bottom-bar button and one inside the button left of it.
constexpr int kRightButtonX = 915, kLeftButtonX = 640, kButtonY = 660;

// An App on the build page, compiling part 120 of 300, seven minutes in.
void FillCompiling(wizard::App& app) {
  app.page = wizard::Page::Build;
  app.version = "1.4.0";
  int64_t now = wizard::SteadyNow();
  app.build_started = now - 420 * kSecond;
  app.shown_stage = 2;
  app.stage_seconds[0] = 61;
  app.stage_seconds[1] = 5;
  app.stage_started[2] = now - 200 * kSecond;
  builder::Progress& progress = app.progress;
  progress.running = true;
  progress.stage = 2;
  progress.stage_fraction = 0.4f;
  progress.parts_done = 120;
  progress.parts_total = 300;
  for (int i = 0; i < 40; ++i) progress.lines.push_back("compiled part_" + std::to_string(i) + ".cpp");
}

void Fail(wizard::App& app, const std::string& error) {
  app.progress.running = false;
  app.progress.error = error;
  app.progress.done = true;
}

// The first and last row of the longest run of `colour` in column x between y0 and y1.
struct ColourRun {
  int first = -1;
  int last = -2;
  int Length() const { return last - first + 1; }
};
ColourRun LongestRun(const Picture& shot, int x, int y0, int y1, uint32_t colour, int tolerance) {
  ColourRun best, current;
  for (int y = y0; y < y1; ++y) {
    if (!NearColour(shot.Rgb(x, y), colour, tolerance)) continue;
    if (current.last != y - 1) current.first = y;
    current.last = y;
    if (current.Length() > best.Length()) best = current;
  }
  return best;
}

TEST(BuildPageTest, CompilingShowsTheRingTheCountersAndTheLog) {
  wizard::App app;
  FillCompiling(app);
  app.show_details = true;
  Picture shot = ShootState(app, L"build_compiling");
  ASSERT_EQ(shot.width, 960u);
  ASSERT_EQ(shot.height, 700u);
  EXPECT_TRUE(NearColour(shot.Rgb(5, 5), kHeaderBandSeen, 4)) << std::hex << shot.Rgb(5, 5);

  // The ring's centre column: the arc starts at the top, and at 43 % the bottom is still track.
  const int centre_x = 28 + 74;
  ColourRun top = LongestRun(shot, centre_x, 60, 400, kArc, 4);
  ASSERT_GE(top.Length(), 5) << "no arc at the top of the ring";
  ColourRun bottom = LongestRun(shot, centre_x, top.last + 100, top.last + 160, kTrack, 4);
  ASSERT_GE(bottom.Length(), 5) << "no track at the bottom of the ring";
  const int centre_y = (top.first + top.last + bottom.first + bottom.last) / 4;
  const int radius = (bottom.first + bottom.last - top.first - top.last) / 4;
  EXPECT_NEAR(radius, 69, 2);
  // Clockwise: the right side (a quarter) is covered, the left side (three quarters) is not.
  EXPECT_TRUE(NearColour(shot.Rgb(centre_x + radius, centre_y), kArc, 4)) << std::hex << shot.Rgb(centre_x + radius, centre_y);
  EXPECT_TRUE(NearColour(shot.Rgb(centre_x - radius, centre_y), kTrack, 4)) << std::hex << shot.Rgb(centre_x - radius, centre_y);

  // The log panel below the ring, Px(150) high.
  ColourRun log = LongestRun(shot, 700, centre_y + 74, 626, kLogPanel, 3);
  EXPECT_NEAR(log.Length(), 150, 2);
  // Nothing failed: no error box, and "Cancel" is live.
  EXPECT_LT(LongestRun(shot, 40, centre_y + 74, 626, kErrorBoxSeen, 6).Length(), 5);
  EXPECT_TRUE(NearColour(shot.Rgb(kRightButtonX, kButtonY), kSecondary, 4)) << std::hex << shot.Rgb(kRightButtonX, kButtonY);
  EXPECT_EQ(app.page, wizard::Page::Build);
}

TEST(BuildPageTest, AStoppedBuildOffersNoReport) {
  wizard::App app;
  FillCompiling(app);
  app.progress.cancel = true;
  Fail(app, "Cancelled.");
  Picture shot = ShootState(app, L"build_stopped");
  ASSERT_EQ(shot.width, 960u);
  ColourRun error_box = LongestRun(shot, 40, 250, 626, kErrorBoxSeen, 6);
  EXPECT_GE(error_box.Length(), 20) << "no error box";
  EXPECT_LT(CountNear(shot, 28, error_box.first, 400, error_box.last, kSecondary, 4), 50);
}

TEST(BuildPageTest, AStopRequestDimsCancel) {
  wizard::App app;
  FillCompiling(app);
  app.progress.cancel = true;
  Picture shot = ShootState(app, L"build_stopping");
  ASSERT_EQ(shot.width, 960u);
  EXPECT_TRUE(NearColour(shot.Rgb(kRightButtonX, kButtonY), kSecondaryDimmed, 4))
      << std::hex << shot.Rgb(kRightButtonX, kButtonY);
  // No details asked for: no log panel.
  EXPECT_LT(LongestRun(shot, 700, 300, 626, kLogPanel, 3).Length(), 5);
}

TEST(BuildPageTest, CancelAsksBeforeStopping) {
  wizard::App app;
  FillCompiling(app);
  app.ask_stop = true;
  Picture shot = ShootState(app, L"build_stop_dialog");
  ASSERT_EQ(shot.width, 960u);
  EXPECT_FALSE(app.ask_stop);
  EXPECT_FALSE(app.progress.cancel);
  // The dialog dims the window behind it and offers "Keep building" in the accent near the centre.
  EXPECT_FALSE(NearColour(shot.Rgb(5, 5), kHeaderBandSeen, 4)) << std::hex << shot.Rgb(5, 5);
  EXPECT_GT(CountNear(shot, 180, 285, 780, 415, kAccent, 4), 3000);
}

TEST(BuildPageTest, TheStopDialogClosesWhenTheBuildEndsByItself) {
  wizard::App app;
  FillCompiling(app);
  app.ask_stop = true;
  fs::path file = ShotFolder() / L"build_ended_under_dialog.png";
  auto any_popup = [] { return ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel); };
  bool open_before = false, open_after = true;
  wizard::DriveApp(app, 10, [&](int frame) {
    if (frame == 4) {
      open_before = any_popup();
      Fail(app, "Linking kvr.exe failed (code 1); see C:\\work\\link.log");
    }
    if (frame == 10) open_after = any_popup();
    return true;
  }, file);
  EXPECT_TRUE(open_before);
  EXPECT_FALSE(open_after);
  Picture shot = ReadPicture(file);
  ASSERT_EQ(shot.width, 960u);
  EXPECT_TRUE(NearColour(shot.Rgb(5, 5), kHeaderBandSeen, 4)) << "still dimmed by the dialog " << std::hex << shot.Rgb(5, 5);
  EXPECT_FALSE(app.progress.cancel) << "nobody pressed Stop";
}

TEST(BuildPageTest, TryAgainStartsWithEmptyCounters) {
  TempFolder temp;
  wizard::App app;
  FillCompiling(app);
  wizard::SetInstallText(app, util::WideToUtf8((temp.path / L"Korvath Eldrune").wstring()));
  app.work_folder = temp.path / L"work";
  app.progress.bytes_done = 100;
  app.progress.bytes_total = 200;
  app.progress.shaders_done = 3;
  app.progress.shaders_total = 9;
  app.progress.note = "Some shaders could not be prepared.";
  Fail(app, "Compiling failed");
  app.build_end_seen = true;
  app.report_note = "Saved on your Desktop as \"KVRSetup report 2026-12-04 09-05-03.txt\".";
  // No package: the new build fails at once, before it counts anything.
  wizard::StartBuild(app);
  EXPECT_EQ(app.report_note, "") << "the new build has no report yet";
  EXPECT_EQ(app.progress.bytes_done, 0u);
  EXPECT_EQ(app.progress.bytes_total, 0u);
  EXPECT_EQ(app.progress.parts_done, 0);
  EXPECT_EQ(app.progress.parts_total, 0);
  EXPECT_EQ(app.progress.shaders_done, 0);
  EXPECT_EQ(app.progress.shaders_total, 0);
  app.build_thread.join();
  EXPECT_EQ(app.progress.Note(), "");
  // Its end is news again, to be noticed by the page's next frame.
  EXPECT_FALSE(app.build_end_seen);
  util::SetLogFile({});
}

TEST(BuildPageTest, AFailedBuildShowsTheErrorBoxAndBackAndTryAgain) {
  wizard::App app;
  FillCompiling(app);
  Fail(app, "Compiling part_0120.cpp failed (code 1); see C:\\work\\obj\\part_0120.log");
  app.auto_mode = true;  // changes nothing in the picture, but closes the window
  Picture shot = ShootState(app, L"build_failed");
  ASSERT_EQ(shot.width, 960u);
  ASSERT_EQ(shot.height, 700u);
  ColourRun error_box = LongestRun(shot, 40, 250, 626, kErrorBoxSeen, 6);
  EXPECT_GE(error_box.Length(), 30) << "no error box";
  // "Copy a report", a secondary button inside the box.
  EXPECT_GT(CountNear(shot, 28, error_box.first, 400, error_box.last, kSecondary, 4), 500);
  EXPECT_TRUE(NearColour(shot.Rgb(kRightButtonX, kButtonY), kAccent, 4)) << "Try again " << std::hex
                                                                          << shot.Rgb(kRightButtonX, kButtonY);
  EXPECT_TRUE(NearColour(shot.Rgb(kLeftButtonX, kButtonY), kSecondary, 4)) << "Back " << std::hex
                                                                           << shot.Rgb(kLeftButtonX, kButtonY);
  EXPECT_EQ(app.page, wizard::Page::Build);
  EXPECT_TRUE(app.quit);
}

TEST(BuildPageTest, ASuccessfulBuildTurnsIntoReadyToPlay) {
  wizard::App app;
  FillCompiling(app);
  app.build_started = wizard::SteadyNow() - 40 * kSecond;
  app.manifest.folder = L"D:\\Games\\Korvath Eldrune";
  app.progress.note = "Some shaders could not be prepared; the game prepares them while it runs.";
  app.message = "Could not write the launcher into D:\\Games\\Korvath Eldrune.";
  app.progress.stage = 4;
  app.progress.running = false;
  app.progress.succeeded = true;
  app.progress.done = true;
  Picture shot = ShootState(app, L"build_done");
  ASSERT_EQ(shot.width, 960u);
  ASSERT_EQ(shot.height, 700u);
  EXPECT_EQ(app.page, wizard::Page::Done);
  EXPECT_TRUE(app.installed);
  EXPECT_GE(app.build_minutes, 40.0 / 60);
  EXPECT_LT(app.build_minutes, 5.0);
  EXPECT_FALSE(app.quit);
  EXPECT_TRUE(NearColour(shot.Rgb(kRightButtonX, kButtonY), kAccent, 4)) << "Play " << std::hex
                                                                          << shot.Rgb(kRightButtonX, kButtonY);
  EXPECT_TRUE(NearColour(shot.Rgb(kLeftButtonX, kButtonY), kSecondary, 4)) << "Close " << std::hex
                                                                           << shot.Rgb(kLeftButtonX, kButtonY);
  // Both checkboxes ticked, the note in amber and the message in red.
  EXPECT_GT(CountNear(shot, 40, 170, 80, 205, kArc, 4), 10);
  EXPECT_GT(CountNear(shot, 40, 206, 80, 240, kArc, 4), 10);
  EXPECT_GT(CountNear(shot, 28, 240, 932, 626, kAmber, 4), 10);
  EXPECT_GT(CountNear(shot, 28, 240, 932, 626, kRed, 4), 10);
}

TEST(BuildPageTest, StartBuildMovesTheLogPreparesTheManifestAndBuilds) {
  TempFolder temp;
  testbed::World world = testbed::BuildWorld(testbed::BuildableWorldOptions(), temp.path / L"pc");
  ASSERT_EQ(world.error, "");
  WorldEnv env(world);
  // The collection run's game saves one shader and leaves at once instead of being waited on.
  ScopedEnv saves(L"KVRTB_KVR_SHADER_MS", L"100");
  ScopedEnv leaves(L"KVRTB_KVR_EXIT_MS", L"400");
  wizard::App app;
  ChooseWorldBuild(app, world, 2);
  ASSERT_EQ(app.package.problem, "");
  app.stage_seconds[3] = 12;
  app.shown_stage = 4;

  wizard::StartBuild(app);
  EXPECT_EQ(app.page, wizard::Page::Build);
  EXPECT_EQ(app.shown_stage, -1);
  EXPECT_EQ(app.stage_seconds[3], 0.0);
  EXPECT_EQ(app.manifest.folder, world.install);
  EXPECT_EQ(app.manifest.build_dir, world.work);
  EXPECT_EQ(app.manifest.source, world.copies[0]);
  EXPECT_EQ(app.manifest.package, world.setup_folder);
  EXPECT_EQ(app.manifest.version, app.package.package_version);
  EXPECT_FALSE(app.manifest.by_launcher);
  ASSERT_TRUE(app.build_thread.joinable());
  app.build_thread.join();
  EXPECT_TRUE(app.progress.done);
  EXPECT_TRUE(app.progress.succeeded) << app.progress.Error();
  std::string log = util::ReadFileText(world.install / L"UserData" / L"logs" / L"setup.log");
  EXPECT_NE(log.find("== Read your game files"), std::string::npos) << log;
  EXPECT_NE(log.find("Done: built in "), std::string::npos) << log;

  // Rebuilding from the game folder itself keeps the copy the game came from.
  app.copies[0].path = world.install;
  wizard::StartBuild(app);
  EXPECT_EQ(app.manifest.source, world.copies[0]);
  app.progress.cancel = true;
  app.build_thread.join();
  EXPECT_TRUE(app.progress.done);
  util::SetLogFile({});
}

TEST(BuildPageTest, ABuildTheSystemHasNoThreadForFailsWithItsSentence) {
  TempFolder temp;
  testbed::World world = testbed::BuildWorld(testbed::BuildableWorldOptions(), temp.path / L"pc");
  ASSERT_EQ(world.error, "");
  WorldEnv env(world);
  wizard::App app;
  ChooseWorldBuild(app, world, 2);
  struct Lifted {
    ~Lifted() { util::LimitThreadStarts(-1); }
  } lifted;
  util::LimitThreadStarts(0);
  wizard::StartBuild(app);
  EXPECT_EQ(app.page, wizard::Page::Build);
  EXPECT_FALSE(app.build_thread.joinable());
  EXPECT_TRUE(app.progress.done);
  EXPECT_FALSE(app.progress.succeeded);
  EXPECT_EQ(app.progress.Error(), util::kThreadStartFailed);
  util::SetLogFile({});
}

// Nothing goes into a game folder that could not be made as it should be: the build ends at once,
// naming the folder that failed.
TEST(BuildPageTest, AGameFolderThatCannotBeMadeFailsTheBuildWithItsSentence) {
  TempFolder temp;
  std::filesystem::path file = temp.path / L"file";
  ASSERT_TRUE(util::WriteFileText(file, "x"));
  wizard::App app;
  wizard::SetInstallText(app, util::WideToUtf8((file / L"Korvath Eldrune").wstring()));
  wizard::StartBuild(app);
  EXPECT_EQ(app.page, wizard::Page::Build);
  EXPECT_FALSE(app.build_thread.joinable());
  EXPECT_TRUE(app.progress.done);
  EXPECT_FALSE(app.progress.succeeded);
  EXPECT_EQ(app.progress.Error().rfind("Could not create the game folder " + util::WideToUtf8(file.wstring()) + ": ", 0), 0u)
      << app.progress.Error();
  util::SetLogFile({});
}

TEST(BuildPageTest, LeavingTheDonePageRegistersWithTheChosenShortcuts) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);  // for the shortcut
  TempFolder temp;
  wizard::App app;
  app.manifest.folder = temp.path / L"Korvath Eldrune";
  app.manifest.build_dir = temp.path / L"work";
  app.manifest.version = "1.4.0";
  std::filesystem::create_directories(app.manifest.folder);
  app.want_desktop = false;
  app.want_start_menu = true;
  app.message = "Could not write the launcher into the folder.";  // an earlier attempt failed
  wizard::FinishInstall(app);
  EXPECT_EQ(app.message, "");
  std::optional<install::InstallManifest> written = install::ReadInstallManifest(app.manifest.folder);
  ASSERT_TRUE(written.has_value());
  EXPECT_FALSE(written->desktop);
  EXPECT_TRUE(written->start_menu);
  EXPECT_TRUE(std::filesystem::exists(app.manifest.folder / L"Korvath Eldrune Launcher.exe"));

  // A game folder inside a file cannot take the launcher.
  util::WriteFileText(temp.path / L"file", "x");
  app.manifest.folder = temp.path / L"file" / L"game";
  wizard::FinishInstall(app);
  EXPECT_EQ(app.message, "Could not write the launcher into " + util::WideToUtf8(app.manifest.folder.wstring()) + ".");

  install::RemoveUninstallEntry();
  std::filesystem::remove(install::StartMenuShortcutPath());
  CoUninitialize();
}

}  // namespace
