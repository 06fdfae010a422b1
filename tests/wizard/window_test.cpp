// The window itself: its size at each display scale, the chrome in the picture it saves, and the
// page it opens on.
#include <windows.h>

#include <gtest/gtest.h>

#include "support/temp_folder.h"
#include "window_run.h"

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

TEST(WindowTest, SetupPageOpensAt960By700WithTheHeaderBand) {
  TempFolder temp;
  testbed::World world = testbed::BuildWorld(testbed::BuildableWorldOptions(), temp.path / L"pc");
  ASSERT_EQ(world.error, "");
  int32_t code = -2;
  Picture shot = TakeShot(world, L"window_setup_page", {}, &code);
  EXPECT_EQ(code, 0);
  ASSERT_EQ(shot.width, 960u);
  ASSERT_EQ(shot.height, 700u);
  EXPECT_TRUE(NearColour(shot.Rgb(5, 5), kHeaderBandSeen, 4)) << std::hex << shot.Rgb(5, 5);
  EXPECT_FALSE(NearColour(shot.Rgb(5, 60), kHeaderBandSeen, 4)) << "the band ends at 52 pixels";
}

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
