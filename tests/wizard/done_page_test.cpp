// Leaving "Ready to play": Play after a real build, and every way of closing the window, each of
// which registers the install.
#include <windows.h>

#include <gtest/gtest.h>

#include "builder/shaders.h"
#include "gamecopy/setup_package.h"
#include "install/manifest.h"
#include "install/shortcut.h"
#include "install/uninstall_entry.h"
#include "support/temp_folder.h"
#include "util/log.h"
#include "window_run.h"
#include "wizard/build_page.h"

namespace {

namespace fs = std::filesystem;

// Inside "Play", the right button of the done page's bottom bar, and inside "Close" left of it.
constexpr float kPlayX = 915, kCloseX = 740, kButtonY = 660;

// The game stand-in's record: one "start" block per run.
int Starts(const std::string& record) {
  int count = 0;
  for (size_t at = record.find("start "); at != std::string::npos; at = record.find("start ", at + 1)) ++count;
  return count;
}

TEST(DonePageTest, PlayAfterABuildPreparesTheSavedShadersThenStartsTheGame) {
  TempFolder temp;
  testbed::World world = testbed::BuildWorld(testbed::BuildableWorldOptions(), temp.path / L"pc");
  ASSERT_EQ(world.error, "");
  WorldEnv env(world);
  // The collection run's game saves a shader it leaves behind; the played game leaves soon too.
  ScopedEnv saves(L"KVRTB_KVR_SHADER_MS", L"100");
  ScopedEnv leaves(L"KVRTB_KVR_EXIT_MS", L"400");
  wizard::App app;
  ChooseWorldBuild(app, world);
  wizard::StartBuild(app);
  app.build_thread.join();
  ASSERT_TRUE(app.progress.succeeded) << app.progress.Error();
  ASSERT_GT(builder::CountNewShaders(world.install), 0) << "the build leaves no saved shaders to prepare";

  InputScript play;
  play.Click(kPlayX, kButtonY);
  size_t step = 0;
  bool saw_preparing = false;
  wizard::DriveApp(app, 3000, [&](int) {
    if (app.page == wizard::Page::Done) play.Feed(step++);
    saw_preparing = saw_preparing || app.preparing_shaders;
    return !app.quit;
  });
  util::SetLogFile({});

  EXPECT_TRUE(saw_preparing) << "the done page showed no preparing state";
  EXPECT_TRUE(app.quit) << app.message;
  EXPECT_TRUE(app.registered) << app.message;
  EXPECT_TRUE(fs::exists(world.install / L"setup.ini"));
  EXPECT_EQ(app.progress.TailLines(1), std::vector<std::string>{"saved shaders added"}) << "the shader step before playing";
  fs::path record = world.install / L"UserData" / L"kvr_run.txt";
  std::string text;
  for (int i = 0; i < 100 && Starts(text) < 2; ++i, Sleep(100)) text = util::ReadFileText(record);
  ASSERT_EQ(Starts(text), 2) << "the collection run, then the game itself:\n" << text;
  std::string played = text.substr(text.rfind("start "));
  EXPECT_EQ(played.find("KVR_COLLECT_SHADERS=1"), std::string::npos) << played;
  EXPECT_NE(played.find("folder " + util::WideToUtf8(world.install.wstring())), std::string::npos) << played;
  install::RemoveUninstallEntry();
}

// A done page for a game in `folder`, as a successful build leaves it.
void FillDone(wizard::App& app, const fs::path& folder) {
  app.page = wizard::Page::Done;
  app.manifest.folder = folder;
  app.manifest.build_dir = folder.parent_path() / L"work";
  app.manifest.version = "1.4.0";
  app.progress.succeeded = true;
  app.progress.done = true;
}

TEST(DonePageTest, EveryWayOutRegistersTheInstall) {
  InputScript click_close;
  click_close.Click(kCloseX, kButtonY);
  struct Case {
    const char* name;
    std::function<void(int frame)> act;
  };
  std::vector<Case> cases{
      {"the close box", [](int frame) { if (frame == 3) SendMessageW(wizard::MainWindow.hwnd, WM_CLOSE, 0, 0); }},
      // Windows turns Alt+F4 into a close command, then into WM_CLOSE.
      {"Alt+F4",
       [](int frame) { if (frame == 3) SendMessageW(wizard::MainWindow.hwnd, WM_SYSKEYDOWN, VK_F4, 1 | (1 << 29)); }},
      {"Close", [&](int frame) { if (frame >= 2) click_close.Feed(static_cast<size_t>(frame - 2)); }},
  };
  for (const Case& c : cases) {
    TempFolder temp;
    fs::path game = temp.path / L"Korvath Eldrune";
    fs::create_directories(game);
    wizard::App app;
    FillDone(app, game);
    wizard::DriveApp(app, 60, [&](int frame) {
      c.act(frame);
      return !app.quit;
    });
    EXPECT_TRUE(app.quit) << c.name;
    EXPECT_TRUE(app.registered) << c.name << ": " << app.message;
    EXPECT_TRUE(install::ReadInstallManifest(game).has_value()) << c.name;
    EXPECT_TRUE(fs::exists(game / L"Korvath Eldrune Launcher.exe")) << c.name;
    install::RemoveUninstallEntry();
    std::error_code ignored;
    fs::remove(install::StartMenuShortcutPath(), ignored);
    fs::remove(install::DesktopShortcutPath(), ignored);
  }
}

TEST(DonePageTest, AFailedRegistrationKeepsTheWindowOpenUntilAskedAgain) {
  TempFolder temp;
  ASSERT_TRUE(util::WriteFileText(temp.path / L"file", "x"));
  wizard::App app;
  // A game folder inside a file cannot take the launcher.
  FillDone(app, temp.path / L"file" / L"game");
  bool open_after_first = false;
  std::string first_message;
  wizard::DriveApp(app, 60, [&](int frame) {
    if (frame == 3 || frame == 8) SendMessageW(wizard::MainWindow.hwnd, WM_CLOSE, 0, 0);
    if (frame == 8) {
      open_after_first = !app.quit;
      first_message = app.message;
    }
    return !app.quit;
  });
  EXPECT_TRUE(open_after_first) << "the first close must leave the reason on screen";
  EXPECT_EQ(first_message, "Could not write the launcher into " + util::WideToUtf8(app.manifest.folder.wstring()) + ".");
  EXPECT_TRUE(app.quit) << "asked again, the window closes";
  EXPECT_FALSE(app.registered);
}

// Nobody reads the reason of a run KVR_SETUP_AUTO started; a player who chose "Update now" does.
TEST(DonePageTest, AnAutomaticFailedRegistrationStaysOnScreenOnlyForTheUpdate) {
  for (bool by_update : {false, true}) {
    TempFolder temp;
    ASSERT_TRUE(util::WriteFileText(temp.path / L"file", "x"));
    util::SetLogFile(temp.path / L"setup.log");
    wizard::App app;
    FillDone(app, temp.path / L"file" / L"game");
    app.auto_mode = true;
    app.by_update = by_update;
    bool open_later = false;
    wizard::DriveApp(app, 60, [&](int frame) {
      if (frame == 30) {
        open_later = !app.quit;
        SendMessageW(wizard::MainWindow.hwnd, WM_CLOSE, 0, 0);
      }
      return !app.quit;
    });
    util::SetLogFile({});
    std::string sentence = "Could not write the launcher into " + util::WideToUtf8(app.manifest.folder.wstring()) + ".";
    EXPECT_EQ(app.message, sentence);
    EXPECT_EQ(open_later, by_update);
    EXPECT_TRUE(app.quit) << "closed at once, or when asked";
    std::string log = util::ReadFileText(temp.path / L"setup.log");
    size_t first = log.find("update failed: " + sentence);
    EXPECT_EQ(first != std::string::npos, by_update) << log;
    if (first != std::string::npos) {
      EXPECT_EQ(log.find("update failed:", first + 1), std::string::npos) << "once: " << log;
    }
  }
}

}  // namespace
