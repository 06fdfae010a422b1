// The window itself: its size at each display scale, the chrome in the picture it saves, and the
// page it opens on.
#include <windows.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "support/temp_folder.h"
#include "support/wine_host.h"
#include "window_run.h"
#include "wizard/frame.h"
#include "wizard/look.h"

namespace {

// The display DPI Wine reports to programs started after the change; the value found (or its
// absence) is put back afterwards. Windows takes this value only at the next sign-in.
struct ScopedDpi {
  static constexpr wchar_t kKey[] = L"Control Panel\\Desktop";
  static constexpr char kNeeds[] = "the Wine prefix's display DPI, which Windows takes only at the next sign-in";

  explicit ScopedDpi(DWORD dpi) {
    DWORD size = sizeof(found);
    had_value = RegGetValueW(HKEY_CURRENT_USER, kKey, L"LogPixels", RRF_RT_REG_DWORD, nullptr, &found, &size) ==
                ERROR_SUCCESS;
    Set(dpi);
  }
  ~ScopedDpi() {
    if (had_value) {
      Set(found);
    } else {
      RegDeleteKeyValueW(HKEY_CURRENT_USER, kKey, L"LogPixels");
    }
  }
  static void Set(DWORD dpi) {
    RegSetKeyValueW(HKEY_CURRENT_USER, kKey, L"LogPixels", REG_DWORD, &dpi, sizeof(dpi));
  }

  DWORD found = 0;
  bool had_value = false;
};

TEST(WindowTest, At144DpiTheClientAreaIs1440By1050) {
  SKIP_UNLESS_WINE(ScopedDpi::kNeeds);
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
                                         {wizard::Page::Done, L"pills_done", 0x2F58D2}}) {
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
  EXPECT_TRUE(wizard::DropQueue.empty());
  // Identified on a worker: the frame that took the drop does not wait for the read.
  for (int i = 0; i < 3000 && app.identifying; ++i) Sleep(10);
  wizard::StopThreads(app);
  ASSERT_EQ(app.copies.size(), 1u);
  EXPECT_EQ(app.copies[0].path.wstring(), dropped);
  EXPECT_EQ(app.copies[0].verdict, gamecopy::CannotBeRead);

  app.page = wizard::Page::Build;
  wizard::DropQueue = {(temp.path / L"later.iso").wstring()};
  wizard::TakeDroppedPaths(app);
  EXPECT_FALSE(app.identifying) << "a drop on another page is not kept for later";
  EXPECT_EQ(app.copies.size(), 1u);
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
  return CountNear(shot, shot.width / 2 - 60, shot.height - 40 - 20, shot.width / 2 + 60, shot.height - 40, 0xAEB2BF, 40);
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

namespace {

TEST(WindowTest, PresentResultsDecideWhatTheLoopDoes) {
  struct Case {
    HRESULT result;
    wizard::PresentOutcome outcome;
  };
  for (const Case& c : std::vector<Case>{{S_OK, wizard::PresentOutcome::Shown},
                                         {DXGI_STATUS_OCCLUDED, wizard::PresentOutcome::Occluded},
                                         {DXGI_ERROR_DEVICE_REMOVED, wizard::PresentOutcome::DeviceLost},
                                         {DXGI_ERROR_DEVICE_RESET, wizard::PresentOutcome::DeviceLost}}) {
    EXPECT_EQ(wizard::PresentOutcomeOf(c.result), c.outcome) << std::hex << c.result;
  }
}

TEST(WindowTest, ALostDeviceOrTargetIsMadeAgainAndTheWindowDrawsOn) {
  struct Case {
    const wchar_t* name;
    std::function<void()> lose;
  };
  for (const Case& c : std::vector<Case>{
           {L"renderer_recreated", [] { EXPECT_TRUE(wizard::RecreateRenderer()); }},
           // What a failed ResizeBuffers or view creation leaves: no target to draw to.
           {L"renderer_without_target",
            [] {
              wizard::MainWindow.target->Release();
              wizard::MainWindow.target = nullptr;
            }}}) {
    wizard::App app;
    app.page = wizard::Page::Installed;
    std::filesystem::path file = ShotFolder() / (std::wstring(c.name) + L".png");
    ID3D11Device* first = nullptr;
    wizard::DriveApp(app, 8, [&](int frame) {
      if (frame == 3) {
        first = wizard::MainWindow.device;
        c.lose();
      }
      return true;
    }, file);
    Picture shot = ReadPicture(file);
    ASSERT_EQ(shot.width, 960u) << util::WideToUtf8(c.name);
    EXPECT_TRUE(NearColour(shot.Rgb(5, 5), kHeaderBandSeen, 4)) << std::hex << shot.Rgb(5, 5);
    EXPECT_NE(first, nullptr);
  }
}

TEST(WindowTest, TheOpeningSizeKeepsInsideTheWorkArea) {
  struct Case {
    RECT window;
    RECT work;
    RECT fitted;
  };
  // 960 x 700 at 150 %, framed, on a 1920 x 1080 screen with a 40-pixel taskbar.
  for (const Case& c : std::vector<Case>{{{100, 100, 1556, 1195}, {0, 0, 1920, 1040}, {100, 0, 1556, 1040}},
                                         {{100, 100, 1076, 839}, {0, 0, 1920, 1040}, {100, 100, 1076, 839}},
                                         {{1500, 900, 2476, 1639}, {0, 0, 1920, 1040}, {944, 301, 1920, 1040}},
                                         {{-50, 10, 926, 749}, {1920, 0, 3840, 1160}, {1920, 10, 2896, 749}}}) {
    RECT fitted = wizard::FitToWorkArea(c.window, c.work);
    EXPECT_TRUE(EqualRect(&fitted, &c.fitted))
        << fitted.left << "," << fitted.top << "," << fitted.right << "," << fitted.bottom;
  }
}

// Where the designed minimum is larger than the screen's work area (a high scale on a small screen),
// the minimum gives way, and the fitted window is the whole work area: nothing opens under the taskbar.
TEST(WindowTest, TheMinimumSizeNeverExceedsTheWorkArea) {
  struct Case {
    float scale;
    RECT work;
    POINT minimum;
    bool fits;  // the designed window fits the work area as it is
  };
  const Case cases[] = {
      {1.0f, {0, 0, 1920, 1040}, {860, 560}, true},      // 100 % on 1920 x 1080: as designed
      {1.5f, {0, 0, 1280, 760}, {1280, 760}, false},     // 144 DPI on 1280 x 800
      {2.0f, {0, 0, 1920, 1040}, {1720, 1040}, false},   // 200 % on 1920 x 1080
      {1.5f, {0, 0, 1366, 728}, {1290, 728}, false},     // 150 % on 1366 x 768
      {1.5f, {1920, 0, 3200, 760}, {1280, 760}, false},  // a second monitor to the right
  };
  for (const Case& c : cases) {
    POINT minimum = wizard::MinimumTrackSize(c.scale, c.work);
    EXPECT_EQ(minimum.x, c.minimum.x) << c.scale << " " << c.work.right - c.work.left;
    EXPECT_EQ(minimum.y, c.minimum.y) << c.scale << " " << c.work.bottom - c.work.top;
    RECT designed = {0, 0, static_cast<LONG>(960 * c.scale), static_cast<LONG>(700 * c.scale)};
    AdjustWindowRect(&designed, WS_OVERLAPPEDWINDOW, FALSE);
    OffsetRect(&designed, c.work.left - designed.left, c.work.top - designed.top);
    RECT fitted = wizard::FitToWorkArea(designed, c.work);
    LONG height = c.fits ? designed.bottom - designed.top : c.work.bottom - c.work.top;
    EXPECT_EQ(fitted.bottom - fitted.top, height) << c.scale;
    EXPECT_LE(minimum.y, fitted.bottom - fitted.top) << "the minimum would undo the fit at " << c.scale;
    EXPECT_LE(minimum.x, fitted.right - fitted.left) << "the minimum would undo the fit at " << c.scale;
  }
}

// The window takes the scale of the monitor it opens on, not the system's: a laptop signed in at
// 100 % and docked to a 150 % screen.
TEST(WindowTest, TheOpeningScaleIsTheWindowsOwnMonitors) {
  UINT (*system)(HWND) = wizard::WindowDpi;
  wizard::WindowDpi = [](HWND) -> UINT { return 144; };
  wizard::App app;
  float scale = 0;
  RECT client{};
  wizard::DriveApp(app, 2, [&](int frame) {
    if (frame == 2) {
      scale = wizard::UiScale;
      GetClientRect(wizard::MainWindow.hwnd, &client);
    }
    return true;
  });
  wizard::WindowDpi = system;
  EXPECT_EQ(scale, 1.5f);
  EXPECT_EQ(client.right, 1440);
  EXPECT_EQ(client.bottom, 1050);
  wizard::UiScale = 1.0f;
}

TEST(WindowTest, MovingToAMonitorOfAnotherDpiRescalesTheWindow) {
  wizard::App app;
  app.page = wizard::Page::Setup;
  std::filesystem::path file = ShotFolder() / L"window_moved_to_144_dpi.png";
  RECT suggested{40, 30, 40 + 1456, 30 + 1089};
  RECT after{};
  float font_size = 0;
  wizard::DriveApp(app, 8, [&](int frame) {
    if (frame == 3) {
      SendMessageW(wizard::MainWindow.hwnd, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
    }
    if (frame == 8) {
      GetWindowRect(wizard::MainWindow.hwnd, &after);
      font_size = ImGui::GetStyle().FontSizeBase;
    }
    return true;
  }, file);
  EXPECT_EQ(wizard::UiScale, 1.5f);
  EXPECT_EQ(font_size, 23.0f);
  EXPECT_TRUE(EqualRect(&after, &suggested)) << after.left << "," << after.top << "," << after.right << ","
                                             << after.bottom;
  MINMAXINFO info{};
  wizard::WndProc(nullptr, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
  EXPECT_EQ(info.ptMinTrackSize.x, 1290);
  Picture shot = ReadPicture(file);
  ASSERT_GT(shot.width, 1400u);
  // The header is 78 pixels high at the new scale.
  EXPECT_TRUE(NearColour(shot.Rgb(5, 75), kHeaderBandSeen, 4)) << std::hex << shot.Rgb(5, 75);
  EXPECT_FALSE(NearColour(shot.Rgb(5, 82), kHeaderBandSeen, 4)) << std::hex << shot.Rgb(5, 82);
  wizard::UiScale = 1.0f;
}

}  // namespace
