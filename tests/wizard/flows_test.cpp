// The window's whole flows, run for real in one simulated PC: a fresh setup that builds and
// registers the game, the launcher with an update on offer, the update hand-off, playing, and the
// uninstall after which the launcher removes itself.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "../install/registry_reader.h"
#include "install/launcher.h"
#include "install/manifest.h"
#include "install/uninstall_entry.h"
#include "support/gone_soon.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "util/file_system.h"
#include "window_run.h"
#include "wizard/installed_page.h"

namespace {

namespace fs = std::filesystem;

using Variables = std::vector<std::pair<std::wstring, std::wstring>>;

// The game stand-in saves one shader and ends by itself soon, so the build's shader collection run
// is short.
const Variables kHiddenAuto = {{L"KVR_SETUP_AUTO", L"1"},
                               {L"KVR_SETUP_HIDDEN", L"1"},
                               {L"KVRTB_KVR_EXIT_MS", L"400"},
                               {L"KVRTB_KVR_SHADER_MS", L"100"}};

// Starts a program outside any job object (what it schedules must outlive it), waits for it and
// returns its exit code.
int32_t RunDetached(const testbed::World& world, const fs::path& program, const Variables& extra) {
  testbed::World with = world;
  for (const auto& variable : extra) with.environment.push_back(variable);
  std::wstring block = testbed::WorldEnvironmentBlock(with);
  std::wstring command = util::Quote(program.wstring());
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                      const_cast<wchar_t*>(block.c_str()), nullptr, &startup, &process)) {
    return -1;
  }
  WaitForSingleObject(process.hProcess, 120000);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int32_t>(code);
}

// A release answer in a file, offering `tag` with a local package.
fs::path WriteAnswer(const fs::path& folder, const std::string& tag) {
  fs::path answer = folder / L"latest.json";
  std::string json = "{\"tag_name\":\"" + tag +
                     "\",\"assets\":[{\"name\":\"KVRSetup-9.0.0-Windows-x64.zip\",\"size\":200000,\"digest\":"
                     "\"sha256:" + std::string(64, 'a') +
                     "\",\"browser_download_url\":\"file:///Z:/nowhere/KVRSetup-9.0.0-Windows-x64.zip\"}]}";
  EXPECT_TRUE(util::WriteFileText(answer, json));
  return answer;
}

// Where a window started in `world` puts its shortcut: this process may have fixed its own sandbox
// folder (read once per process) before the world existed.
fs::path Shortcut(const testbed::World& world, const wchar_t* folder) {
  return world.sandbox / folder / L"Korvath Eldrune.lnk";
}

// The uninstall entry of every sandboxed run.
std::wstring SandboxedKey() {
  std::wstring key = install::UninstallKeyPath();
  return key.ends_with(L"_test") ? key : key + L"_test";
}

void ExpectRegistered(const testbed::World& world) {
  auto manifest = install::ReadInstallManifest(world.install);
  ASSERT_TRUE(manifest.has_value()) << "setup.ini";
  EXPECT_TRUE(util::SameFile(manifest->folder, world.install));
  EXPECT_FALSE(manifest->by_launcher);
  EXPECT_TRUE(fs::exists(world.install / L"kvr.exe"));
  EXPECT_TRUE(fs::exists(install::LauncherPath(world.install)));
  EXPECT_TRUE(util::SameFile(ReadUninstallValue(L"InstallLocation", SandboxedKey()).Text(), world.install));
  EXPECT_TRUE(fs::exists(Shortcut(world, L"Desktop")));
  EXPECT_TRUE(fs::exists(Shortcut(world, L"StartMenu")));
}

// The Play card's top edge in the installed page's picture, where an update card takes its place
// when one is shown.
constexpr uint32_t kFirstCardY = 140;

TEST(FlowsTest, FreshPcThenLauncherUpdatePlayAndUninstall) {
  TempFolder temp;
  testbed::World world = testbed::BuildWorld(testbed::BuildableWorldOptions(), temp.path / L"pc");
  ASSERT_EQ(world.error, "");

  // 1. Fresh PC: the scan finds the image in Downloads and the build starts without a click.
  ASSERT_EQ(RunWindow(world, kHiddenAuto), 0) << util::ReadFileText(world.work / L"build.log");
  ExpectRegistered(world);
  std::string log = util::ReadFileText(world.install / L"UserData" / L"logs" / L"setup.log");
  EXPECT_NE(log.find("Done: built in"), std::string::npos) << "the build's lines follow the log into the game";

  // 2. The launcher opens on the installed page and offers the newer release.
  fs::path launcher = install::LauncherPath(world.install);
  testbed::World as_launcher = world;
  as_launcher.setup_exe = launcher;
  fs::path shot = ShotFolder() / L"flow_launcher_update.png";
  Variables update = {{L"KVR_UPDATE_API", WriteAnswer(temp.path, "V9.0.0").wstring()},
                      {L"KVR_SETUP_SHOT", shot.wstring()}};
  ASSERT_EQ(RunWindow(as_launcher, update), 0);
  log = util::ReadFileText(world.install / L"UserData" / L"logs" / L"setup.log");
  EXPECT_NE(log.find("(launcher)"), std::string::npos);
  EXPECT_NE(log.find("latest release V9.0.0"), std::string::npos) << log;
  Picture with_card = ReadPicture(shot);
  ASSERT_EQ(with_card.width, 960u);
  EXPECT_FALSE(NearColour(with_card.Rgb(60, kFirstCardY + 10), 0x2F58D2, 8)) << "the update card comes first";
  update[0].second = WriteAnswer(temp.path, "V0.1.1").wstring();
  ASSERT_EQ(RunWindow(as_launcher, update), 0);
  Picture without_card = ReadPicture(shot);
  EXPECT_TRUE(NearColour(without_card.Rgb(60, kFirstCardY + 10), 0x2F58D2, 8)) << "Play comes first";

  // 3. The hand-off rebuilds without questions and the install stays registered.
  ASSERT_EQ(RunWindow(world, kHiddenAuto, L"--update " + util::Quote(world.install.wstring())), 0)
      << util::ReadFileText(world.work / L"build.log");
  ExpectRegistered(world);

  // 4. Play starts the game in its folder and closes the window.
  {
    ScopedEnv exit_soon(L"KVRTB_KVR_EXIT_MS", L"300");
    wizard::App app;
    app.manifest = *install::ReadInstallManifest(world.install);
    app.page = wizard::Page::Installed;
    fs::path record = world.install / L"UserData" / L"kvr_run.txt";
    fs::remove(record);
    wizard::PlayGame(app);
    // Shaders the game saved in the build's collection run are prepared first; the page starts the
    // game once they are.
    if (app.preparing_shaders) {
      for (int i = 0; i < 600 && !app.shaders_ready; ++i) Sleep(100);
      ASSERT_TRUE(app.shaders_ready.exchange(false));
      app.play_thread.join();
      app.preparing_shaders = false;
      wizard::LaunchGame(app);
    }
    EXPECT_TRUE(app.quit);
    EXPECT_EQ(app.message, "");
    for (int i = 0; i < 100 && util::ReadFileText(record).find("exit") == std::string::npos; ++i) Sleep(100);
    std::string played = util::ReadFileText(record);
    EXPECT_NE(played.find("folder " + util::WideToUtf8(world.install.wstring())), std::string::npos) << played;
  }

  // 5. The automatic uninstall ends on the Uninstalled page; then the launcher removes itself.
  ASSERT_EQ(RunDetached(world, launcher, {{L"KVR_SETUP_AUTO_UNINSTALL", L"all"}, {L"KVR_SETUP_HIDDEN", L"1"}}), 0);
  EXPECT_TRUE(GoneSoon(launcher));
  EXPECT_TRUE(GoneSoon(world.install)) << "the emptied game folder";
  EXPECT_FALSE(KeyExists(SandboxedKey()));
  EXPECT_FALSE(fs::exists(Shortcut(world, L"Desktop")));
  EXPECT_FALSE(fs::exists(Shortcut(world, L"StartMenu")));
}

TEST(FlowsTest, FailedBuildInAutoModeClosesWithCode4) {
  TempFolder temp;
  testbed::World world = testbed::BuildWorld(testbed::BuildableWorldOptions(), temp.path / L"pc");
  ASSERT_EQ(world.error, "");
  Variables failing = kHiddenAuto;
  failing.push_back({L"KVRTB_ORBOGLUE_FAIL_CODE", L"3"});
  EXPECT_EQ(RunWindow(world, failing), 4);
  EXPECT_FALSE(fs::exists(world.install / L"setup.ini")) << "a failed build registers nothing";
}

// The launcher has closed after starting the new setup; the player waits for the game to come back.
TEST(FlowsTest, AFailedUpdateHandOffStaysOnTheFailureAndLogsIt) {
  TempFolder temp;
  testbed::World world = testbed::BuildWorld(testbed::BuildableWorldOptions(), temp.path / L"pc");
  ASSERT_EQ(world.error, "");
  install::InstallManifest installed;
  installed.folder = world.install;
  installed.build_dir = world.work;
  installed.source = world.copies[0];
  installed.package = world.setup_folder;
  installed.version = "0.9.0";
  ASSERT_TRUE(install::WriteInstallManifest(installed));

  WindowProcess setup(world, {{L"KVR_SETUP_HIDDEN", L"1"}, {L"KVRTB_ORBOGLUE_FAIL_CODE", L"3"}},
                      L"--update " + util::Quote(world.install.wstring()));
  ASSERT_TRUE(setup.started);
  fs::path log = world.install / L"UserData" / L"logs" / L"setup.log";
  ASSERT_TRUE(WaitForText(log, "update failed: ", setup)) << util::ReadFileText(log);
  EXPECT_FALSE(setup.Ended(2000)) << "the window closed on its failure";
  std::string text = util::ReadFileText(log);
  EXPECT_NE(text.find("update failed: Translating the game failed (code 3); see "), std::string::npos) << text;
  EXPECT_EQ(install::ReadInstallManifest(world.install)->version, "0.9.0");

  HWND window = setup.Window();
  ASSERT_NE(window, nullptr);
  PostMessageW(window, WM_CLOSE, 0, 0);
  ASSERT_TRUE(setup.Ended(60000));
  EXPECT_EQ(setup.ExitCode(), 4u) << "a failed build";
}

}  // namespace
