// The window itself: its size at each display scale, the chrome in the picture it saves, and the
// page it opens on.
#include <windows.h>

#include <gtest/gtest.h>

#include "support/temp_folder.h"
#include "window_run.h"
#include "wizard/frame.h"
#include "wizard/look.h"

namespace {

// The display DPI Wine reports to programs started after the change; restored afterwards.
struct ScopedDpi {
  explicit ScopedDpi(DWORD dpi) { Set(dpi); }
  ~ScopedDpi() { Set(96); }
  static void Set(DWORD dpi) {
    HKEY key;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS) {
      return;
    }
    RegSetValueExW(key, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dpi), sizeof(dpi));
    RegCloseKey(key);
  }
};

TEST(WindowTest, At144DpiTheClientAreaIs1440By1050) {
  TempFolder temp;
  testbed::World world = testbed::BuildWorld(testbed::BuildableWorldOptions(), temp.path / L"pc");
  ASSERT_EQ(world.error, "");
  ScopedDpi dpi(144);
  Picture shot = TakeShot(world, L"window_dpi_144", {});
  EXPECT_EQ(shot.width, 1440u);
  EXPECT_EQ(shot.height, 1050u);
  // The header is 78 pixels high at this scale.
  EXPECT_TRUE(NearColour(shot.Rgb(5, 75), kHeaderBandSeen, 4)) << std::hex << shot.Rgb(5, 75);
  EXPECT_FALSE(NearColour(shot.Rgb(5, 82), kHeaderBandSeen, 4)) << std::hex << shot.Rgb(5, 82);
}

}  // namespace

namespace {

// The rightmost pill ("Play") just inside its right end, on the header's centre line.
uint32_t PlayPill(const Picture& shot) { return shot.Rgb(shot.width - 22 - 6, 26); }

TEST(WindowTest, StepPillsFollowThePage) {
  struct Case {
    wizard::Page page;
    const wchar_t* name;
    uint32_t play_pill;
  };
  for (const Case& c : std::vector<Case>{{wizard::Page::Setup, L"pills_setup", 0x454957},
                                         {wizard::Page::Done, L"pills_done", 0x3D6BF0}}) {
    wizard::App app;
    app.page = c.page;
    Picture shot = ShootState(app, c.name);
    ASSERT_EQ(shot.width, 960u);
    EXPECT_TRUE(NearColour(PlayPill(shot), c.play_pill, 4)) << std::hex << PlayPill(shot);
  }
  wizard::App installed;
  installed.page = wizard::Page::Installed;
  Picture shot = ShootState(installed, L"pills_installed");
  EXPECT_TRUE(NearColour(PlayPill(shot), kHeaderBandSeen, 12)) << "no pills on the installed page";
}

}  // namespace

namespace {

TEST(WindowTest, DroppedPathsAreListedOnlyOnTheSetupPage) {
  TempFolder temp;
  std::wstring dropped = (temp.path / L"dropped.iso").wstring();
  wizard::App app;
  app.sdk_folder = temp.path / L"sdk";
  wizard::DropQueue = {dropped};
  wizard::TakeDroppedPaths(app);
  ASSERT_EQ(app.copies.size(), 1u);
  EXPECT_EQ(app.copies[0].path.wstring(), dropped);
  EXPECT_EQ(app.copies[0].verdict, gamecopy::CannotBeRead);
  EXPECT_TRUE(wizard::DropQueue.empty());

  app.page = wizard::Page::Build;
  wizard::DropQueue = {(temp.path / L"later.iso").wstring()};
  wizard::TakeDroppedPaths(app);
  EXPECT_EQ(app.copies.size(), 1u) << "a drop on another page is not kept for later";
  EXPECT_TRUE(wizard::DropQueue.empty());
}

}  // namespace

namespace {

TEST(WindowTest, MinimumWindowSizeGrowsWithTheScale) {
  struct Case {
    float scale;
    LONG width;
    LONG height;
  };
  for (const Case& c : std::vector<Case>{{1.0f, 860, 560}, {1.5f, 1290, 840}, {2.0f, 1720, 1120}}) {
    wizard::UiScale = c.scale;
    MINMAXINFO info{};
    wizard::WndProc(nullptr, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    EXPECT_EQ(info.ptMinTrackSize.x, c.width) << c.scale;
    EXPECT_EQ(info.ptMinTrackSize.y, c.height) << c.scale;
  }
  wizard::UiScale = 1.0f;
}

}  // namespace

namespace {

// Pixels close to the muted text colour in the strip just above the 40-pixel bottom bar, where the
// "More below" hint sits.
int MutedAboveBottomBar(const Picture& shot) {
  return CountNear(shot, shot.width / 2 - 60, shot.height - 40 - 20, shot.width / 2 + 60, shot.height - 40, 0x9A9EAC, 40);
}

TEST(WindowTest, MoreBelowShowsOnlyWhileContentIsHidden) {
  wizard::App app;
  app.page = wizard::Page::Uninstalled;
  app.manifest.folder = L"C:\\Games\\Korvath Eldrune";
  app.leftovers = {"C:\\Games\\Korvath Eldrune\\kvr.exe: in use"};
  EXPECT_EQ(MutedAboveBottomBar(ShootState(app, L"more_below_none")), 0);
  for (int i = 0; i < 40; ++i) app.leftovers.push_back(util::Format("C:\\Games\\Korvath Eldrune\\file_%02d.dat: in use", i));
  EXPECT_GT(MutedAboveBottomBar(ShootState(app, L"more_below_shown")), 20);
}

}  // namespace
