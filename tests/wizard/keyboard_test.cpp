// The window without a mouse: key strokes fed to ImGui in this process reach every action with Tab
// or the arrows, press it with Enter or Space, and answer "no" to the dialogs with Esc.
#include <windows.h>

#include <gtest/gtest.h>

#include "install/manifest.h"
#include "install/shortcut.h"
#include "install/uninstall_entry.h"
#include "lib/setup_package.h"
#include "support/temp_folder.h"
#include "window_run.h"
#include "wizard/build_page.h"

namespace {

namespace fs = std::filesystem;

const char kRepairRefused[] =
    "The setup package this game was built with is gone. Download the release again and run its KVRSetup.exe.";

bool AnyPopupOpen() { return ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel); }

// Runs `keys` one event per frame, then a few frames more for the action to land.
void Press(wizard::App& app, const InputScript& keys, const std::function<void(int)>& each_frame = nullptr) {
  wizard::DriveApp(app, static_cast<int>(keys.steps.size()) + 8, [&](int frame) {
    // The first frames let the window appear and take the keyboard focus.
    if (frame > 2) keys.Feed(static_cast<size_t>(frame - 3));
    if (each_frame) each_frame(frame);
    return !app.quit;
  });
}

TEST(KeyboardTest, EveryCardOfTheInstalledPageIsReachedAndPressed) {
  ScopedEnv exit_soon(L"KVRTB_KVR_EXIT_MS", L"100");
  TempFolder temp;
  fs::path game = temp.path / L"Korvath Eldrune";
  fs::create_directories(game);
  ASSERT_TRUE(fs::copy_file(testbed::TestbedProgramFolder() / L"kvr.exe", game / L"kvr.exe"));
  struct Case {
    const char* name;
    InputScript keys;
    bool quit;            // Play started the game
    bool repair_refused;  // "Update or repair" said why it cannot
    bool dialog;          // "Uninstall" asked
  };
  std::vector<Case> cases{
      {"Tab, Enter: Play", InputScript().Key(ImGuiKey_Tab).Key(ImGuiKey_Enter), true, false, false},
      {"Tab twice, Space: Update or repair", InputScript().Keys(ImGuiKey_Tab, 2).Key(ImGuiKey_Space), false, true,
       false},
      {"Tab, Down, Enter: Update or repair", InputScript().Key(ImGuiKey_Tab).Key(ImGuiKey_DownArrow).Key(ImGuiKey_Enter),
       false, true, false},
      {"Tab four times, Enter: Uninstall", InputScript().Keys(ImGuiKey_Tab, 4).Key(ImGuiKey_Enter), false, false, true},
  };
  for (const Case& c : cases) {
    wizard::App app;
    app.page = wizard::Page::Installed;
    app.manifest.folder = game;
    bool dialog = false;
    Press(app, c.keys, [&](int) { dialog = dialog || AnyPopupOpen(); });
    EXPECT_EQ(app.quit, c.quit) << c.name << ": " << app.message;
    EXPECT_EQ(app.message == kRepairRefused, c.repair_refused) << c.name << ": " << app.message;
    EXPECT_EQ(dialog, c.dialog) << c.name;
    EXPECT_EQ(app.page, wizard::Page::Installed) << c.name;
  }
}

TEST(KeyboardTest, EscAnswersNoInBothDialogs) {
  TempFolder temp;
  wizard::App installed;
  installed.page = wizard::Page::Installed;
  installed.manifest.folder = temp.path / L"Korvath Eldrune";
  installed.ask_uninstall = true;
  bool opened = false;
  Press(installed, InputScript().Key(ImGuiKey_Escape), [&](int frame) {
    if (frame == 3) opened = AnyPopupOpen();
  });
  EXPECT_TRUE(opened);
  EXPECT_FALSE(installed.uninstalling) << "Esc uninstalled the game";
  EXPECT_EQ(installed.page, wizard::Page::Installed);

  wizard::App building;
  building.page = wizard::Page::Build;
  building.progress.running = true;
  building.ask_stop = true;
  bool still_open = true;
  opened = false;
  Press(building, InputScript().Key(ImGuiKey_Escape), [&](int frame) {
    if (frame == 3) opened = AnyPopupOpen();
    still_open = AnyPopupOpen();
  });
  EXPECT_TRUE(opened);
  EXPECT_FALSE(still_open);
  EXPECT_FALSE(building.progress.cancel) << "Esc stopped the build";
}

TEST(KeyboardTest, TheDonePageClosesFromTheKeyboard) {
  TempFolder temp;
  wizard::App app;
  app.page = wizard::Page::Done;
  app.manifest.folder = temp.path / L"Korvath Eldrune";
  app.manifest.build_dir = temp.path / L"work";
  fs::create_directories(app.manifest.folder);
  // The two shortcut boxes, then "Close" in the bottom bar; Space unticks the first box on the way.
  Press(app, InputScript().Key(ImGuiKey_Tab).Key(ImGuiKey_Space).Keys(ImGuiKey_Tab, 2).Key(ImGuiKey_Enter));
  EXPECT_TRUE(app.quit);
  EXPECT_TRUE(app.registered) << app.message;
  EXPECT_FALSE(app.want_desktop);
  auto written = install::ReadInstallManifest(app.manifest.folder);
  ASSERT_TRUE(written.has_value());
  EXPECT_FALSE(written->desktop);
  install::RemoveUninstallEntry();
  std::error_code ignored;
  fs::remove(install::StartMenuShortcutPath(), ignored);
}

// The close box and Alt+F4 during a build ask as "Cancel" does; the answer "Stop" also closes.
TEST(KeyboardTest, TheCloseBoxAsksBeforeStoppingABuild) {
  struct Case {
    const char* name;
    InputScript answer;
    bool closed;
  };
  const Case cases[] = {
      {"Esc keeps building", InputScript().Key(ImGuiKey_Escape), false},
      {"Stop stops and closes", InputScript().Keys(ImGuiKey_Tab, 2).Key(ImGuiKey_Enter), true},
  };
  for (const Case& c : cases) {
    wizard::App app;
    app.page = wizard::Page::Build;
    app.progress.running = true;
    InputScript script;
    script.steps.push_back([] { SendMessageW(wizard::MainWindow.hwnd, WM_CLOSE, 0, 0); });
    // Two frames for the dialog to open and take the keyboard.
    script.steps.push_back([] {});
    script.steps.push_back([] {});
    script.steps.insert(script.steps.end(), c.answer.steps.begin(), c.answer.steps.end());
    bool asked = false;
    Press(app, script, [&](int frame) {
      if (frame == 6) asked = AnyPopupOpen() && !app.quit;
    });
    EXPECT_TRUE(asked) << c.name << ": the close box did not ask first";
    EXPECT_EQ(app.quit, c.closed) << c.name;
    EXPECT_EQ(app.progress.cancel.load(), c.closed) << c.name;
    EXPECT_EQ(app.page, wizard::Page::Build) << c.name;
  }
}

}  // namespace
