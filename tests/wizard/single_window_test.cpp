// One window per installed game: the name a game folder's window goes by, the claim and its wait,
// and a second start of the program that brings the first window to the front instead of opening.
#include "wizard/single_window.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "install/manifest.h"
#include "support/folder_link.h"
#include "support/temp_folder.h"
#include "window_run.h"

namespace {

namespace fs = std::filesystem;

using Variables = std::vector<std::pair<std::wstring, std::wstring>>;

constexpr char kOtherWindow[] = "another window for this game is open; it was brought to the front";

TEST(SingleWindowTest, TheNameIsTheFoldersIdentityInHex) {
  struct Case {
    util::FileId id;
    const wchar_t* name;
  };
  for (const Case& c : std::vector<Case>{
           {{0x1234abcd, 5, 0}, L"Local\\KVRSetup-000000001234abcd-00000000000000000000000000000005"},
           {{0xffffffff, 0x0123456789abcdef, 0xfedcba9876543210},
            L"Local\\KVRSetup-00000000ffffffff-fedcba98765432100123456789abcdef"},
           {{0, 0, 1}, L"Local\\KVRSetup-0000000000000000-00000000000000010000000000000000"},
           {{1, 0, 0}, L"Local\\KVRSetup-0000000000000001-00000000000000000000000000000000"}}) {
    EXPECT_EQ(wizard::SingleWindowName(c.id), c.name) << util::WideToUtf8(c.name);
  }
}

TEST(SingleWindowTest, OnlyTheSetupStartedByUpdateNowWaits) {
  EXPECT_EQ(wizard::ClaimWaitMs(false), 0u);
  EXPECT_EQ(wizard::ClaimWaitMs(true), wizard::kUpdateClaimWaitMs);
}

// A window of `folder` on a thread of its own: a mutex belongs to a thread, and the thread that
// holds it would be given it again as often as it asked. It lets go when told, or when this ends.
struct OtherWindow {
  explicit OtherWindow(const fs::path& folder) {
    thread = std::thread([this, folder] {
      wizard::SingleWindow window;
      std::string error;
      claimed = wizard::ClaimGameWindow(folder, 0, window, error);
      held = &window;
      SetEvent(ready);
      WaitForSingleObject(go, INFINITE);
      Sleep(let_go_after_ms);
    });
    WaitForSingleObject(ready, INFINITE);
  }
  ~OtherWindow() {
    SetEvent(go);
    thread.join();
    CloseHandle(ready);
    CloseHandle(go);
  }
  void LetGoAfter(DWORD milliseconds) {
    let_go_after_ms = milliseconds;
    SetEvent(go);
  }

  bool claimed = false;
  wizard::SingleWindow* held = nullptr;  // alive until the thread lets go
  DWORD let_go_after_ms = 0;
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread thread;
};

TEST(SingleWindowTest, EverySpellingOfTheFolderFindsTheWindowThatHasIt) {
  TempFolder temp;
  fs::path game = temp.path / L"Games" / L"Korvath Eldrune";
  fs::path link = temp.path / L"Shortcut to game";
  fs::create_directories(game);
  fs::create_directories(temp.path / L"Games" / L"Other");
  OtherWindow first(game);
  ASSERT_TRUE(first.claimed);
  ASSERT_NE(first.held->mutex, nullptr);
  EXPECT_FALSE(wizard::WakeRequested(*first.held));

  std::vector<fs::path> spellings = {game, temp.path / L"GAMES" / L"korvath eldrune",
                                     fs::path(game.wstring() + L"\\"), fs::path(game.generic_wstring()),
                                     temp.path / L"Games" / L"." / L"Other" / L".." / L"Korvath Eldrune"};
  if (MakeFolderLink(link, game)) spellings.push_back(link);
  for (const fs::path& spelling : spellings) {
    wizard::SingleWindow second;
    std::string error;
    EXPECT_FALSE(wizard::ClaimGameWindow(spelling, 0, second, error)) << util::WideToUtf8(spelling.wstring());
    EXPECT_EQ(error, kOtherWindow);
    EXPECT_EQ(second.mutex, nullptr);
    EXPECT_TRUE(wizard::WakeRequested(*first.held)) << "not asked forward by " << util::WideToUtf8(spelling.wstring());
    EXPECT_FALSE(wizard::WakeRequested(*first.held)) << "one start asks once";
  }
  RemoveFolderLink(link);

  wizard::SingleWindow elsewhere;
  std::string error;
  EXPECT_TRUE(wizard::ClaimGameWindow(temp.path / L"Games" / L"Other", 0, elsewhere, error)) << "another game";
}

// What a setup started by "Update now" meets: the launcher that started it is still closing.
TEST(SingleWindowTest, TheWaitingClaimTakesTheGameOnceTheEarlierWindowLetsGo) {
  TempFolder temp;
  OtherWindow launcher(temp.path);
  ASSERT_TRUE(launcher.claimed);
  launcher.LetGoAfter(300);
  wizard::SingleWindow setup;
  std::string error;
  EXPECT_TRUE(wizard::ClaimGameWindow(temp.path, wizard::ClaimWaitMs(true), setup, error)) << error;
  EXPECT_NE(setup.mutex, nullptr);
}

// A window that crashed never let go; the game is free all the same.
TEST(SingleWindowTest, AWindowThatEndedWithoutLettingGoLeavesTheGameFree) {
  TempFolder temp;
  wizard::SingleWindow crashed;
  bool claimed = false;
  std::thread([&] {
    std::string error;
    claimed = wizard::ClaimGameWindow(temp.path, 0, crashed, error);
  }).join();
  ASSERT_TRUE(claimed);
  wizard::SingleWindow next;
  std::string error;
  EXPECT_TRUE(wizard::ClaimGameWindow(temp.path, 0, next, error)) << error;
}

// A world whose game is installed in world.install (setup.ini and nothing more); its KVRSetup.exe
// finds the game through KVR_SETUP_INSTALL.
testbed::World InstalledWorld(const fs::path& root) {
  testbed::World world = testbed::BuildWorld(testbed::WorldOptions(), root);
  install::InstallManifest manifest;
  manifest.folder = world.install;
  manifest.version = "1.0.0";
  EXPECT_TRUE(install::WriteInstallManifest(manifest));
  return world;
}

// No network and no scan: the windows here only open on the installed page.
const Variables kQuiet = {{L"KVR_SETUP_NO_SCAN", L"1"}, {L"KVR_UPDATE_CURRENT", L"none"}};

TEST(SingleWindowTest, ASecondStartAsksTheFirstWindowForwardAndEnds) {
  TempFolder temp;
  testbed::World world = InstalledWorld(temp.path / L"pc");
  ASSERT_EQ(world.error, "");
  wizard::SingleWindow first;
  std::string error;
  ASSERT_TRUE(wizard::ClaimGameWindow(world.install, 0, first, error));
  ASSERT_NE(first.mutex, nullptr);

  // The same folder in other letters and with a closing backslash.
  testbed::World second = world;
  for (auto& [name, value] : second.environment) {
    if (name == L"KVR_SETUP_INSTALL") value = util::AsciiLower(value) + L"\\";
  }
  Variables hidden = kQuiet;
  hidden.push_back({L"KVR_SETUP_HIDDEN", L"1"});
  EXPECT_EQ(RunWindow(second, hidden, L"", 60), 0);
  EXPECT_TRUE(wizard::WakeRequested(first));
  std::string log = util::ReadFileText(world.install / L"UserData" / L"logs" / L"setup.log");
  EXPECT_NE(log.find(kOtherWindow), std::string::npos) << log;
}

TEST(SingleWindowTest, TheFirstWindowComesBackFromTheTaskbarWhenAskedFor) {
  TempFolder temp;
  testbed::World world = InstalledWorld(temp.path / L"pc");
  ASSERT_EQ(world.error, "");
  WindowProcess first(world, kQuiet);
  ASSERT_TRUE(first.started);
  HWND window = first.Window();
  ASSERT_NE(window, nullptr) << "the first window never opened";
  for (int tenth = 0; tenth < 100 && !IsWindowVisible(window); ++tenth) Sleep(100);
  ShowWindow(window, SW_MINIMIZE);
  for (int tenth = 0; tenth < 100 && !IsIconic(window); ++tenth) Sleep(100);
  ASSERT_TRUE(IsIconic(window));

  Variables hidden = kQuiet;
  hidden.push_back({L"KVR_SETUP_HIDDEN", L"1"});
  EXPECT_EQ(RunWindow(world, hidden, L"", 60), 0);
  for (int tenth = 0; tenth < 200 && IsIconic(window); ++tenth) Sleep(100);
  EXPECT_FALSE(IsIconic(window)) << "the first window stayed minimised";
  EXPECT_FALSE(first.Ended(0));
  PostMessageW(window, WM_CLOSE, 0, 0);
  ASSERT_TRUE(first.Ended(60000));
  EXPECT_EQ(first.ExitCode(), 0u);
}

}  // namespace
