// The installed and Uninstalled pages as the player sees them, and the actions behind their cards
// run for real: the game started, a repair prepared, an uninstall confirmed.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "install/launcher.h"
#include "install/manifest.h"
#include "install/shortcut.h"
#include "lib/sample_game.h"
#include "lib/setup_package.h"
#include "support/error_mode.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "util/env.h"
#include "util/files.h"
#include "util/log.h"
#include "window_run.h"
#include "wizard/app.h"
#include "wizard/installed_page.h"
#include "wizard/look.h"

namespace {

namespace fs = std::filesystem;

// Uninstalls in this process remove shortcuts and an uninstall entry: keep them in a sandbox.
const bool kSandboxed = [] {
  if (!util::GetEnv(L"KVR_SETUP_SANDBOX").empty()) return true;
  fs::path sandbox = fs::temp_directory_path() / L"kvr_tests" / (L"wizard_sandbox_" + std::to_wstring(GetCurrentProcessId()));
  return SetEnvironmentVariableW(L"KVR_SETUP_SANDBOX", sandbox.c_str()) != 0;
}();

// An installed game as a build leaves it: the game stand-in as kvr.exe and setup.ini.
install::InstallManifest WriteInstalledGame(const fs::path& folder, const fs::path& package) {
  install::InstallManifest manifest;
  manifest.folder = folder;
  manifest.build_dir = folder.parent_path() / L"work";
  manifest.package = package;
  manifest.version = "0.1.1";
  manifest.desktop = false;
  manifest.start_menu = true;
  std::error_code error;
  fs::create_directories(folder, error);
  fs::copy_file(testbed::TestbedProgramFolder() / L"kvr.exe", folder / L"kvr.exe", error);
  EXPECT_FALSE(error) << error.message();
  EXPECT_TRUE(install::WriteInstallManifest(manifest));
  return manifest;
}

// A release answer offering `tag` with a Windows package.
std::string AnswerFor(const std::string& tag) {
  return "{\"tag_name\":\"" + tag + "\",\"assets\":[{\"name\":\"KVRSetup-" + tag +
         "-Windows-x64.zip\",\"size\":200000,\"browser_download_url\":\"file:///C:/packages/KVRSetup-" + tag +
         "-Windows-x64.zip\"}]}";
}

// The first row from the top whose pixel in column x is near `rgb`; the height when there is none.
uint32_t FirstRowOf(const Picture& shot, uint32_t x, uint32_t rgb) {
  for (uint32_t y = 0; y < shot.height; ++y) {
    if (NearColour(shot.Rgb(x, y), rgb, 4)) return y;
  }
  return shot.height;
}

constexpr uint32_t kAccentRgb = 0x2F58D2;
constexpr uint32_t kCardRgb = 0x333640;
constexpr uint32_t kAmberRgb = 0xE3A33B;
constexpr uint32_t kRedRgb = 0xB8352E;  // the danger button

struct InstalledWorld {
  InstalledWorld() {
    world = testbed::BuildWorld(testbed::WorldOptions{}, temp.path / L"pc");
    EXPECT_EQ(world.error, "");
    manifest = WriteInstalledGame(world.install, world.setup_folder);
  }
  Picture Shot(const std::wstring& name, const std::string& answer) {
    fs::path file = temp.path / L"latest.json";
    EXPECT_TRUE(util::WriteFileText(file, answer));
    int32_t code = -2;
    // The world's KVR_SETUP_INSTALL names the installed game.
    Picture shot = TakeShot(world, name, {{L"KVR_UPDATE_API", file.wstring()}}, &code);
    EXPECT_EQ(code, 0);
    return shot;
  }
  TempFolder temp;
  testbed::World world;
  install::InstallManifest manifest;
};

TEST(InstalledPageTest, ANewerReleaseShowsTheUpdateCardAbovePlay) {
  InstalledWorld installed;
  Picture without = installed.Shot(L"installed_up_to_date", AnswerFor("v0.1.1"));
  Picture with = installed.Shot(L"installed_update_available", AnswerFor("v9.0.0"));
  ASSERT_EQ(without.width, 960u);
  ASSERT_EQ(with.width, 960u);
  ASSERT_EQ(with.height, 700u);
  EXPECT_TRUE(NearColour(with.Rgb(5, 5), kHeaderBandSeen, 4)) << std::hex << with.Rgb(5, 5);

  // The Play card is the first accent in a column of the cards; the update card pushes it down by
  // its own height and gap.
  uint32_t play_alone = FirstRowOf(without, 100, kAccentRgb);
  uint32_t play_below = FirstRowOf(with, 100, kAccentRgb);
  ASSERT_LT(play_alone, 300u) << "no Play card without an update";
  ASSERT_LT(play_below, 400u) << "no Play card with an update";
  EXPECT_GE(play_below, play_alone + 62) << "no update card above Play";
  EXPECT_TRUE(NearColour(with.Rgb(100, play_alone + 20), kCardRgb, 6)) << std::hex << with.Rgb(100, play_alone + 20);
  EXPECT_FALSE(NearColour(without.Rgb(100, play_alone - 40), kCardRgb, 6)) << "a card above Play when up to date";
}

TEST(InstalledPageTest, UninstalledPageListsWhatStayed) {
  wizard::App app;
  app.page = wizard::Page::Uninstalled;
  app.version = "0.1.1";
  app.manifest.folder = L"D:\\Games\\Korvath Eldrune";
  Picture clean = ShootState(app, L"uninstalled_clean");
  app.leftovers = {"D:\\Games\\Korvath Eldrune\\orboruntime.dll: The process cannot access the file because it is "
                   "being used by another process.",
                   "D:\\Games\\Korvath Eldrune\\UserData\\logs: Access is denied."};
  Picture left = ShootState(app, L"uninstalled_leftovers");
  ASSERT_EQ(left.width, 960u);
  ASSERT_EQ(left.height, 700u);
  EXPECT_EQ(CountNear(clean, 0, 52, 960, 660, kAmberRgb, 40), 0) << "a heading without leftovers";
  EXPECT_GT(CountNear(left, 0, 52, 960, 660, kAmberRgb, 40), 100) << "no amber heading over the leftovers";
}

TEST(InstalledPageTest, UninstallDialogOpensWithItsDangerButton) {
  wizard::App app;
  app.page = wizard::Page::Installed;
  app.version = "0.1.1";
  app.ask_uninstall = true;
  Picture shot = ShootState(app, L"installed_uninstall_dialog");
  ASSERT_EQ(shot.width, 960u);
  EXPECT_FALSE(app.ask_uninstall) << "the request is taken once";
  // The danger button sits in the centred dialog, nowhere near the page's cards.
  EXPECT_GT(CountNear(shot, 300, 250, 700, 450, kRedRgb, 4), 500) << "no Uninstall button in the dialog";
}

TEST(InstalledPageTest, PlayCardWaitsWhileTheShadersArePrepared) {
  TempFolder temp;
  wizard::App app;
  app.page = wizard::Page::Installed;
  app.version = "0.1.1";
  app.manifest = WriteInstalledGame(temp.path / L"Korvath Eldrune", temp.path / L"Setup");
  app.message = "The game could not be started (error 5).";
  app.update.status = update::UpdateStatus::Downloading;
  app.update.release.tag_name = "v9.0.0";
  app.update.progress = 0.42f;
  app.preparing_shaders = true;
  Picture shot = ShootState(app, L"installed_preparing");
  ASSERT_EQ(shot.width, 960u);
  EXPECT_GT(CountNear(shot, 0, 52, 960, 660, kAmberRgb, 40), 60) << "no message in amber";
}

// The game stand-in's record, once it has ended.
std::string WaitForGameRecord(const fs::path& record) {
  std::string text;
  for (int i = 0; i < 150 && text.find("\nexit") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    text = util::ReadFileText(record);
  }
  return text;
}

TEST(InstalledActionsTest, LaunchGameStartsKvrInTheGameFolderAndCloses) {
  TempFolder temp;
  ScopedEnv exit_soon(L"KVRTB_KVR_EXIT_MS", L"100");
  ScopedEnv record(L"KVRTB_KVR_RECORD", L"");
  QuietErrorMode quiet;
  wizard::App app;
  app.manifest = WriteInstalledGame(temp.path / L"Korvath Eldrune", temp.path / L"Setup");
  wizard::LaunchGame(app);
  EXPECT_TRUE(app.quit);
  EXPECT_EQ(app.message, "");
  std::string text = WaitForGameRecord(app.manifest.folder / L"UserData" / L"kvr_run.txt");
  fs::path program = app.manifest.folder / L"kvr.exe";
  EXPECT_NE(text.find("start \"" + util::WideToUtf8(program.wstring()) + "\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("folder " + util::WideToUtf8(app.manifest.folder.wstring())), std::string::npos) << text;
  EXPECT_NE(text.find("\nexit"), std::string::npos) << text;
  // The game's own crashes still reach the player's error reporting, whatever mode the launcher runs in.
  if (quiet.ReachesAPlainChild(temp.path)) {
    EXPECT_EQ(RecordedErrorMode(text) & SEM_NOGPFAULTERRORBOX, 0u) << text;
  }
}

TEST(InstalledActionsTest, AMissingGameKeepsTheWindowWithTheReason) {
  TempFolder temp;
  wizard::App app;
  app.manifest.folder = temp.path / L"Korvath Eldrune";
  fs::create_directories(app.manifest.folder);
  wizard::LaunchGame(app);
  EXPECT_FALSE(app.quit);
  EXPECT_EQ(app.message, util::Format("The game could not be started (error %lu).", 2ul));
}

TEST(InstalledActionsTest, SavedShadersArePreparedFirstAndTheGameStartsAnyway) {
  TempFolder temp;
  ScopedEnv exit_soon(L"KVRTB_KVR_EXIT_MS", L"100");
  ScopedEnv record(L"KVRTB_KVR_RECORD", L"");
  wizard::App app;
  app.page = wizard::Page::Installed;
  app.manifest = WriteInstalledGame(temp.path / L"Korvath Eldrune", temp.path / L"Setup");
  ASSERT_TRUE(util::WriteFileText(app.manifest.folder / L"UserData" / L"cache" / L"shaders_new" / L"a.xsc", "xsc"));
  // A package without shader tools: the step fails at once, and the game must start all the same.
  app.sdk_folder = temp.path / L"Setup" / L"sdk";
  wizard::PlayGame(app);
  EXPECT_TRUE(app.preparing_shaders);
  EXPECT_FALSE(app.quit) << "the game waits for its shaders";
  for (int i = 0; i < 200 && !app.shaders_ready; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(app.shaders_ready);
  EXPECT_EQ(app.progress.TailLines(1), std::vector<std::string>{"saved shaders: the setup package this game was built with is gone"});

  ShootState(app, L"installed_shaders_handed_over", 2);
  EXPECT_FALSE(app.preparing_shaders);
  EXPECT_FALSE(app.play_thread.joinable()) << "the shader thread is joined";
  EXPECT_TRUE(app.quit) << "the game starts once the shaders are ready";
  EXPECT_FALSE(app.progress.done) << "a failed shader step would make the window's exit code report a failed build";
  std::string text = WaitForGameRecord(app.manifest.folder / L"UserData" / L"kvr_run.txt");
  EXPECT_NE(text.find("\nexit"), std::string::npos) << text;
}

TEST(InstalledActionsTest, AReadyUpdateStartsTheNewSetupAndCloses) {
  TempFolder temp;
  fs::path record = temp.path / L"new_setup.txt";
  ScopedEnv exit_soon(L"KVRTB_KVR_EXIT_MS", L"100");
  ScopedEnv record_env(L"KVRTB_KVR_RECORD", record.wstring());
  fs::path new_setup = temp.path / L"packages" / L"V9.0.0" / L"KVRSetup.exe";
  fs::create_directories(new_setup.parent_path());
  fs::copy_file(testbed::TestbedProgramFolder() / L"kvr.exe", new_setup);
  wizard::App app;
  app.page = wizard::Page::Installed;
  app.manifest.folder = temp.path / L"Korvath Eldrune";
  app.update.release.tag_name = "V9.0.0";
  app.update.new_setup = new_setup;
  app.update.status = update::UpdateStatus::Ready;
  ShootState(app, L"installed_update_ready", 1);
  EXPECT_TRUE(app.quit);
  std::string text = WaitForGameRecord(record);
  EXPECT_NE(text.find("--update \"" + util::WideToUtf8(app.manifest.folder.wstring()) + "\""), std::string::npos) << text;
  EXPECT_NE(text.find("folder " + util::WideToUtf8(new_setup.parent_path().wstring())), std::string::npos) << text;
}

TEST(InstalledActionsTest, ANewSetupThatCannotStartFailsTheUpdateAndKeepsTheWindow) {
  TempFolder temp;
  wizard::App app;
  app.page = wizard::Page::Installed;
  app.manifest.folder = temp.path / L"Korvath Eldrune";
  app.update.release.tag_name = "V9.0.0";
  app.update.new_setup = temp.path / L"gone" / L"KVRSetup.exe";
  app.update.status = update::UpdateStatus::Ready;
  Picture shot = ShootState(app, L"installed_update_failed", 3);
  EXPECT_FALSE(app.quit);
  EXPECT_EQ(app.update.status, update::UpdateStatus::Failed);
  EXPECT_EQ(app.update.error.rfind("could not start the new setup (error ", 0), 0u) << app.update.error;
  EXPECT_EQ(shot.width, 960u);
}

TEST(InstalledActionsTest, RepairNeedsTheSetupPackage) {
  struct Case {
    const wchar_t* sdk_folder;
    const char* problem;
  };
  for (const Case& c : std::vector<Case>{{L"", ""}, {L"C:\\Setup\\sdk", "sdk.ini is missing"}}) {
    wizard::App app;
    app.page = wizard::Page::Installed;
    app.sdk_folder = c.sdk_folder;
    app.package.problem = c.problem;
    wizard::StartRepair(app);
    EXPECT_EQ(app.message,
              "The setup package this game was built with is gone. Download the release again and run its KVRSetup.exe.");
    EXPECT_EQ(app.page, wizard::Page::Installed);
    EXPECT_FALSE(app.repair);
  }
}

TEST(InstalledActionsTest, RepairListsTheInstalledFilesOrTheSourceAndOpensTheSetupPage) {
  TempFolder temp;
  testbed::PackageLayout package = testbed::WriteSamplePackage(testbed::SamplePackage{}, temp.path / L"Setup");
  ASSERT_EQ(package.error, "");
  fs::path game = temp.path / L"Korvath Eldrune";
  fs::path source = temp.path / L"Extracted";
  ASSERT_EQ(testbed::WriteSampleGameFolder(testbed::SampleGame{}, source), "");
  struct Case {
    bool installed_files;
    bool source_exists;
    fs::path listed;
  };
  for (const Case& c : std::vector<Case>{{true, true, game}, {false, true, source}, {false, false, fs::path()}}) {
    std::error_code ignored;
    fs::remove_all(game, ignored);
    if (c.installed_files) {
      ASSERT_EQ(testbed::WriteSampleGameFolder(testbed::SampleGame{}, game), "");
    }
    wizard::App app;
    app.page = wizard::Page::Installed;
    app.message = "The game could not be started (error 2).";
    app.sdk_folder = package.sdk;
    app.package = gamecopy::LoadSetupPackage(package.sdk);
    app.copies.resize(2);
    app.selected_copy = 1;
    app.manifest = WriteInstalledGame(game, package.folder);
    app.manifest.source = c.source_exists ? source : temp.path / L"gone.iso";
    wizard::StartRepair(app);
    // The copy is identified on a worker, as on a slow drive; the page meanwhile says "Checking...".
    for (int i = 0; i < 3000 && app.identifying; ++i) Sleep(10);
    EXPECT_FALSE(app.identifying);
    wizard::StopThreads(app);
    EXPECT_EQ(app.page, wizard::Page::Setup);
    EXPECT_TRUE(app.repair);
    EXPECT_EQ(app.message, "");
    EXPECT_EQ(std::string(app.install_text), util::WideToUtf8(game.wstring()));
    EXPECT_EQ(app.work_folder, app.manifest.build_dir);
    EXPECT_FALSE(app.want_desktop);
    EXPECT_TRUE(app.want_start_menu);
    EXPECT_TRUE(app.tools_checked) << "the repair checks the tools again";
    if (c.listed.empty()) {
      EXPECT_TRUE(app.copies.empty());
      EXPECT_EQ(app.selected_copy, -1);
      continue;
    }
    ASSERT_EQ(app.copies.size(), 1u) << util::WideToUtf8(c.listed.wstring());
    EXPECT_EQ(fs::path(app.copies[0].path), c.listed);
    EXPECT_EQ(app.copies[0].verdict, gamecopy::Supported) << app.copies[0].message;
    EXPECT_EQ(app.selected_copy, 0);
  }
}

// The uninstall dialog's "Uninstall", waited for as the window's last frame does.
void UninstallNow(wizard::App& app) {
  wizard::ConfirmUninstall(app);
  EXPECT_TRUE(app.uninstalling);
  wizard::StopThreads(app);
  wizard::TakeUninstallDone(app);
  EXPECT_FALSE(app.uninstalling);
}

TEST(InstalledActionsTest, ConfirmedUninstallRemovesTheGameAndKeepsTheSaves) {
  ASSERT_TRUE(kSandboxed);
  TempFolder temp;
  wizard::App app;
  app.page = wizard::Page::Installed;
  app.manifest = WriteInstalledGame(temp.path / L"Korvath Eldrune", temp.path / L"Setup");
  fs::path save = app.manifest.folder / L"UserData" / L"saves" / L"slot1.sav";
  ASSERT_TRUE(util::WriteFileText(save, "save"));
  // The uninstall runs on a worker, which must read the shortcut through the shell itself.
  std::wstring launcher = install::LauncherPath(app.manifest.folder).wstring();
  HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  ASSERT_TRUE(install::CreateShortcut(install::DesktopShortcutPath().wstring(), launcher, app.manifest.folder.wstring(),
                                      launcher, L"ours"));
  if (SUCCEEDED(com)) CoUninitialize();
  app.keep_saves = true;
  // The window logs into the game it opened, as it does at its start.
  util::SetLogFile(app.manifest.folder / L"UserData" / L"logs" / L"setup.log");
  util::LogLine("---- KVR Setup (launcher)");
  UninstallNow(app);
  util::SetLogFile({});
  EXPECT_EQ(app.page, wizard::Page::Uninstalled);
  EXPECT_EQ(app.leftovers, std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(app.manifest.folder / L"UserData" / L"logs"));
  EXPECT_FALSE(fs::exists(app.manifest.folder / L"kvr.exe"));
  EXPECT_FALSE(fs::exists(app.manifest.folder / L"setup.ini"));
  EXPECT_FALSE(fs::exists(install::DesktopShortcutPath()));
  EXPECT_TRUE(fs::exists(save));
}

// What the uninstall could not remove is logged too; the game's own logs went with it, so the lines
// land where a PC without the game keeps its setup log.
TEST(InstalledActionsTest, TheUninstallLogsWhatItLeftBehind) {
  ASSERT_TRUE(kSandboxed);
  TempFolder temp;
  wizard::App app;
  app.page = wizard::Page::Installed;
  app.manifest = WriteInstalledGame(temp.path / L"Korvath Eldrune", temp.path / L"Setup");
  fs::path log = util::DataFolder() / L"setup.log";
  std::error_code ignored;
  fs::remove(log, ignored);
  util::SetLogFile(app.manifest.folder / L"UserData" / L"logs" / L"setup.log");
  // The game still runs: its program cannot go.
  HANDLE running = CreateFileW((app.manifest.folder / L"kvr.exe").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(running, INVALID_HANDLE_VALUE);
  UninstallNow(app);
  CloseHandle(running);
  util::SetLogFile({});
  ASSERT_EQ(app.leftovers.size(), 1u);
  std::string text = util::ReadFileText(log);
  EXPECT_NE(text.find("uninstall: left behind " + app.leftovers[0]), std::string::npos) << text;
}

// A failed update's reason is long; at the window's smallest it wraps inside its card instead of
// running off the window's edge. Kept as build/bin/shots/update_failed_minimum.png.
TEST(InstalledPageTest, AFailedUpdatesReasonWrapsInsideItsCard) {
  wizard::App app;
  app.page = wizard::Page::Installed;
  app.version = "0.1.1";
  app.manifest.folder = L"C:\\Games\\Korvath Eldrune";
  app.update.release.tag_name = "V2.1.0";
  app.update.error = "the download does not match the release's SHA-256 digest, so it was deleted. Download the new "
                     "version from GitHub.";
  app.update.status = update::UpdateStatus::Failed;
  fs::path file = ShotFolder() / L"update_failed_minimum.png";
  wizard::DriveApp(app, 6, [&](int frame) {
    if (frame == 2) SetWindowPos(wizard::MainWindow.hwnd, nullptr, 0, 0, 860, 560, SWP_NOZORDER | SWP_NOMOVE);
    return true;
  }, file);
  Picture shot = ReadPicture(file);
  ASSERT_GT(shot.width, 0u);
  ASSERT_LT(shot.width, 900u) << "the window was not made its smallest";
  // Right of the card's inner margin (the page's 28 pixels and the card's 18) no text is drawn.
  uint32_t margin_left = shot.width - 28 - 16;
  EXPECT_EQ(CountNear(shot, margin_left, 52, shot.width, shot.height - 40, 0xAEB2BF, 40), 0)
      << "text ran past the card";
}

// A close during the uninstall waits for it on screen, then closes: a window hidden while the
// uninstall still runs would hold the game from the next launcher without a word.
TEST(InstalledActionsTest, ACloseDuringTheUninstallWaitsForItOnScreen) {
  wizard::App app;
  app.page = wizard::Page::Installed;
  app.uninstalling = true;
  bool open_while_removing = false;
  wizard::DriveApp(app, 40, [&](int frame) {
    if (frame == 3) SendMessageW(wizard::MainWindow.hwnd, WM_CLOSE, 0, 0);
    if (frame == 10) {
      open_while_removing = !app.quit;
      app.uninstalling = false;
      app.page = wizard::Page::Uninstalled;
    }
    return !app.quit;
  });
  EXPECT_TRUE(open_while_removing);
  EXPECT_TRUE(app.quit) << "the close was forgotten once the uninstall ended";
  EXPECT_EQ(app.close_reason, "the player closed the window");
}

// The cards' top edges on the installed page without an update card.
constexpr float kPlayTop = 140, kRepairTop = 222, kUninstallTop = 386;

TEST(InstalledActionsTest, TheUninstallRunsOnAWorkerWhileThePageSaysRemoving) {
  ASSERT_TRUE(kSandboxed);
  TempFolder temp;
  wizard::App app;
  app.page = wizard::Page::Installed;
  app.version = "0.1.1";
  app.manifest = WriteInstalledGame(temp.path / L"Korvath Eldrune", temp.path / L"Setup");
  // The frames go on while the files are removed; the page changes once the worker has ended.
  wizard::ConfirmUninstall(app);
  bool removing_shown = false;
  wizard::DriveApp(app, 600, [&](int) {
    removing_shown = removing_shown || (app.uninstalling && app.page == wizard::Page::Installed);
    return app.page != wizard::Page::Uninstalled;
  });
  EXPECT_TRUE(removing_shown);
  EXPECT_EQ(app.page, wizard::Page::Uninstalled);
  EXPECT_FALSE(app.uninstalling);
  EXPECT_FALSE(app.uninstall_thread.joinable());
  EXPECT_FALSE(fs::exists(app.manifest.folder / L"kvr.exe"));

  // While it runs every card but "Saves and settings" is disabled: a click on one changes nothing.
  wizard::App removing;
  removing.page = wizard::Page::Installed;
  removing.manifest = WriteInstalledGame(temp.path / L"Second", temp.path / L"Setup");
  removing.uninstalling = true;
  InputScript clicks;
  clicks.Click(100, kUninstallTop + 30).Click(100, kPlayTop + 30);
  Picture shot = [&] {
    fs::path file = ShotFolder() / L"installed_removing.png";
    wizard::DriveApp(removing, 12, [&](int frame) { return clicks.Feed(frame - 1) || frame < 9; }, file);
    return ReadPicture(file);
  }();
  EXPECT_EQ(shot.width, 960u);
  EXPECT_FALSE(removing.ask_uninstall);
  EXPECT_FALSE(removing.quit) << "Play started the game being removed";
}

TEST(InstalledActionsTest, WhileTheShadersArePreparedNoRepairOrUninstallStarts) {
  TempFolder temp;
  wizard::App app;
  app.page = wizard::Page::Installed;
  app.manifest = WriteInstalledGame(temp.path / L"Korvath Eldrune", temp.path / L"Setup");
  app.sdk_folder = temp.path / L"Setup" / L"sdk";
  app.preparing_shaders = true;
  InputScript clicks;
  clicks.Click(100, kRepairTop + 30).Click(100, kUninstallTop + 30);
  wizard::DriveApp(app, 12, [&](int frame) { return clicks.Feed(frame - 1) || frame < 9; });
  EXPECT_EQ(app.page, wizard::Page::Installed);
  EXPECT_FALSE(app.repair);
  EXPECT_EQ(app.message, "") << "the repair was tried";
  EXPECT_FALSE(app.ask_uninstall);

  // Once the step is over the same click starts the repair.
  app.preparing_shaders = false;
  InputScript again;
  again.Click(100, kRepairTop + 30);
  wizard::DriveApp(app, 12, [&](int frame) { return again.Feed(frame - 1) || frame < 6; });
  wizard::StopThreads(app);
  EXPECT_TRUE(app.repair);
  EXPECT_EQ(app.page, wizard::Page::Setup);
}

TEST(InstalledActionsTest, ConfirmingWithoutAnInstalledGameRemovesNothing) {
  ASSERT_TRUE(kSandboxed);
  fs::path shortcut = install::DesktopShortcutPath();
  fs::path download = util::DataFolder() / L"packages" / L"V2.0" / L"KVRSetup.exe";
  ASSERT_TRUE(util::WriteFileText(shortcut, "lnk"));
  ASSERT_TRUE(util::WriteFileText(download, "exe"));
  wizard::App app;  // as KVR_SETUP_PAGE=uninstall opens it with nothing installed
  app.page = wizard::Page::Installed;
  app.keep_saves = false;
  UninstallNow(app);
  EXPECT_EQ(app.page, wizard::Page::Uninstalled);
  EXPECT_TRUE(app.leftovers.empty());
  EXPECT_TRUE(fs::exists(shortcut)) << "another game's shortcut went";
  EXPECT_TRUE(fs::exists(download)) << "the downloaded packages went";
  std::error_code ignored;
  fs::remove(shortcut, ignored);
  fs::remove_all(util::DataFolder() / L"packages", ignored);
}

}  // namespace
