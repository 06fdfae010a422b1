// The setup page as it is drawn: real runs in testbed worlds, and in-process pictures of the tools
// card in the states a real run only passes through.

#include <gtest/gtest.h>

#include <mutex>
#include <string>


#include "support/temp_folder.h"
#include "window_run.h"
#include "wizard/app.h"
#include "wizard/look.h"
#include "wizard/setup_rules.h"

namespace {

constexpr uint32_t kAccentSeen = 0x2F58D2;
constexpr uint32_t kGreenSeen = 0x4CC98F;
constexpr uint32_t kAmberSeen = 0xE3A33B;

struct Area {
  uint32_t left, top, right, bottom;
};

// The content area between the header and the bottom bar of a 960 x 700 picture.
constexpr Area kContent{0, 52, 960, 626};

// How many pixels of the area are near `rgb`. Text is smoothed into the background, so even its
// strongest pixels stay a little off its colour: a tolerance of 20 still tells the palette apart.
int CountNear(const Picture& shot, const Area& area, uint32_t rgb, int tolerance = 20) {
  return CountNear(shot, area.left, area.top, area.right, area.bottom, rgb, tolerance);
}

// Inside the build button (right-aligned in the bottom bar, 190 x 42), left of its label.
uint32_t BuildButton(const Picture& shot) { return shot.Rgb(shot.width - 28 - 190 + 12, shot.height - 74 + 14 + 21); }

void ExpectSetupWindow(const Picture& shot) {
  ASSERT_EQ(shot.width, 960u);
  ASSERT_EQ(shot.height, 700u);
  EXPECT_TRUE(NearColour(shot.Rgb(5, 5), kHeaderBandSeen, 4)) << std::hex << shot.Rgb(5, 5);
  EXPECT_FALSE(NearColour(shot.Rgb(5, 60), kHeaderBandSeen, 4)) << "the band ends at 52 pixels";
}

TEST(SetupPageTest, ASupportedCopyAndReadyToolsEnableTheBuildButton) {
  TempFolder temp;
  testbed::World world = testbed::BuildWorld(testbed::BuildableWorldOptions(), temp.path / L"pc");
  ASSERT_EQ(world.error, "");
  int32_t code = -2;
  Picture shot = TakeShot(world, L"setup_page_ready", {}, &code);
  EXPECT_EQ(code, 0);
  ExpectSetupWindow(shot);
  EXPECT_TRUE(NearColour(BuildButton(shot), kAccentSeen, 4)) << std::hex << BuildButton(shot);
  // The copy's "Supported version" badge and the tools card's "Ready" are the page's green.
  EXPECT_GT(CountNear(shot, kContent, kGreenSeen), 20);
}

TEST(SetupPageTest, WithoutACopyTheBuildButtonIsDimmed) {
  TempFolder temp;
  testbed::WorldOptions options = testbed::BuildableWorldOptions();
  options.copies.clear();
  testbed::World world = testbed::BuildWorld(options, temp.path / L"pc");
  ASSERT_EQ(world.error, "");
  Picture shot = TakeShot(world, L"setup_page_no_copy", {});
  ExpectSetupWindow(shot);
  uint32_t button = BuildButton(shot);
  EXPECT_FALSE(NearColour(button, kAccentSeen, 20)) << std::hex << button;
  // Disabled: the accent at ImGui's disabled alpha over the bottom bar, still a blue.
  EXPECT_TRUE(NearColour(button, 0x29428E, 8)) << std::hex << button;
  // "Add your copy of the game." in amber.
  EXPECT_GT(CountNear(shot, {0, 626, 700, 700}, kAmberSeen), 20);
}

// An App as the setup page holds it once the first tools discovery is over.
void CheckedTools(wizard::App& app, const toolchain::ToolsInfo& tools) {
  app.tools = tools;
  app.tools_checked = true;
}

TEST(SetupPageTest, ToolsCardShowsEachState) {
  struct Case {
    const wchar_t* name;
    toolchain::ToolsInfo tools;
    bool busy;
    const char* status;
    bool fix_button;  // an accent button in the content
    bool ready;       // green "Ready"
    bool amber;       // a problem or the fix's status
  };
  toolchain::ToolsInfo ready;
  ready.cpp_ready = true;
  ready.tools_version = "14.50.35717";
  ready.clang_path = L"C:\\BuildTools\\VC\\Tools\\Llvm\\x64\\bin\\clang++.exe";
  ready.clang_version = "20.1.8";
  toolchain::ToolsInfo missing;
  missing.problem = "Microsoft's C++ Build Tools are not installed.";
  missing.fix = toolchain::ToolsFix::InstallBuildTools;
  toolchain::ToolsInfo no_cpp;
  no_cpp.problem = "Visual Studio is installed without its C++ tools.";
  no_cpp.fix = toolchain::ToolsFix::AddCpp;
  no_cpp.vs_path = L"C:\\Program Files\\Microsoft Visual Studio\\18\\Community";
  for (const Case& c : std::vector<Case>{
           {L"tools_ready", ready, false, "", false, true, false},
           {L"tools_missing", missing, false, "", true, false, true},
           {L"tools_no_cpp", no_cpp, false, "", true, false, true},
           {L"tools_fixing", missing, true, "Downloading Microsoft's installer...", false, false, true},
           // A plain re-check keeps the last result on the card.
           {L"tools_rechecking", ready, true, "", false, true, false}}) {
    wizard::App app;
    CheckedTools(app, c.tools);
    app.tools_busy = c.busy;
    app.tools_status = c.status;
    Picture shot = ShootState(app, c.name);
    ExpectSetupWindow(shot);
    std::string name = util::WideToUtf8(c.name);
    EXPECT_EQ(CountNear(shot, kContent, kAccentSeen, 4) > 200, c.fix_button) << name;
    EXPECT_EQ(CountNear(shot, kContent, kGreenSeen) > 20, c.ready) << name;
    EXPECT_EQ(CountNear(shot, kContent, kAmberSeen) > 20, c.amber) << name;
    // No copy in any of them: the build cannot start.
    EXPECT_FALSE(NearColour(BuildButton(shot), kAccentSeen, 20)) << name;
  }
}

TEST(SetupPageTest, ToolsCardSaysCheckingBeforeTheFirstDiscovery) {
  wizard::App app;
  app.tools_busy = true;
  Picture shot = ShootState(app, L"tools_checking");
  ExpectSetupWindow(shot);
  EXPECT_EQ(CountNear(shot, kContent, kAccentSeen, 4), 0);
  EXPECT_EQ(CountNear(shot, kContent, kGreenSeen), 0);
  // The bottom bar's reason is about the copy, the first that applies.
  EXPECT_GT(CountNear(shot, {0, 626, 700, 700}, kAmberSeen), 20);
}

// A supported copy, ready tools and folders that exist: nothing stops the build.
void ReadyToBuild(wizard::App& app, const std::filesystem::path& folder) {
  toolchain::ToolsInfo tools;
  tools.cpp_ready = true;
  tools.clang_path = L"C:\\BuildTools\\VC\\Tools\\Llvm\\x64\\bin\\clang++.exe";
  CheckedTools(app, tools);
  gamecopy::GameCheck copy;
  copy.path = folder / L"Korvath Eldrune.iso";
  copy.is_image = true;
  copy.size = 7ull << 30;
  copy.verdict = gamecopy::Supported;
  app.copies.push_back(copy);
  app.selected_copy = 0;
  app.work_folder = folder / L"Work";
  wizard::SetInstallText(app, util::WideToUtf8((folder / L"Korvath Eldrune").wstring()));
}

TEST(SetupPageTest, ARepairKeepsTheGameFolderButMayStart) {
  // Both pages lay the folder card out alike: its text box and "Change" at the same places.
  constexpr uint32_t kTextBoxSeen = 0x24262E;
  constexpr uint32_t kChangeSeen = 0x454957;
  TempFolder temp;
  wizard::App fresh;
  ReadyToBuild(fresh, temp.path);
  Picture normal = ShootState(fresh, L"setup_page_fresh", 12);
  ExpectSetupWindow(normal);
  EXPECT_TRUE(NearColour(BuildButton(normal), kAccentSeen, 4)) << std::hex << BuildButton(normal);
  EXPECT_TRUE(NearColour(normal.Rgb(600, 414), kTextBoxSeen, 1)) << std::hex << normal.Rgb(600, 414);
  EXPECT_TRUE(NearColour(normal.Rgb(835, 404), kChangeSeen, 1)) << std::hex << normal.Rgb(835, 404);

  wizard::App repair;
  ReadyToBuild(repair, temp.path);
  repair.repair = true;
  Picture shot = ShootState(repair, L"setup_page_repair", 12);
  ExpectSetupWindow(shot);
  EXPECT_TRUE(NearColour(BuildButton(shot), kAccentSeen, 4)) << std::hex << BuildButton(shot);
  // The folder box and "Change" drawn at the disabled alpha over the card.
  EXPECT_FALSE(NearColour(shot.Rgb(600, 414), kTextBoxSeen, 2)) << std::hex << shot.Rgb(600, 414);
  EXPECT_FALSE(NearColour(shot.Rgb(835, 404), kChangeSeen, 4)) << std::hex << shot.Rgb(835, 404);
}

TEST(SetupPageTest, EachCopyShowsItsVerdict) {
  TempFolder temp;
  wizard::App app;
  ReadyToBuild(app, temp.path);
  for (gamecopy::GameVerdict verdict : {gamecopy::WrongVersion, gamecopy::CannotBeRead}) {
    gamecopy::GameCheck copy;
    copy.path = temp.path / (L"copy" + std::to_wstring(verdict) + L".iso");
    copy.is_image = true;
    copy.verdict = verdict;
    copy.message = "This copy is not the version the setup builds.";
    app.copies.push_back(copy);
  }
  app.scanning = true;
  Picture shot = ShootState(app, L"setup_page_verdicts", 12);
  ExpectSetupWindow(shot);
  // The game card, above the tools card: green, amber and red badges.
  constexpr Area kGameCard{28, 140, 932, 330};
  EXPECT_GT(CountNear(shot, kGameCard, kGreenSeen), 20);
  EXPECT_GT(CountNear(shot, kGameCard, kAmberSeen), 20);
  EXPECT_GT(CountNear(shot, kGameCard, 0xFF8A80), 20);
  // Only the supported copy may be built, and it stays selected.
  EXPECT_TRUE(NearColour(BuildButton(shot), kAccentSeen, 4)) << std::hex << BuildButton(shot);
}

TEST(SetupPageTest, ALongReasonWrapsBeforeTheBuildButton) {
  wizard::App app;
  app.package.problem = "The setup package is damaged: the translator, the runtime and the shader tools are "
                        "missing from its sdk folder. Download the setup again.";
  Picture shot = ShootState(app, L"setup_page_long_reason");
  ExpectSetupWindow(shot);
  // The reason's lines end before the button and the item spacing in front of it; the button would
  // hide text running under it, so the gap in front of it shows whether the text stopped.
  uint32_t button_left = shot.width - 28 - 190;
  uint32_t bar_top = shot.height - 74;
  EXPECT_GT(CountNear(shot, {button_left - 120, bar_top, button_left, shot.height}, kAmberSeen), 5);
  EXPECT_EQ(CountNear(shot, {button_left - 8, bar_top, button_left, shot.height}, kAmberSeen), 0);
}

// A copy on a USB disk or a network drive takes seconds to read. Here a game folder whose
// Default.xex is half a gigabyte (sparse: it costs no disk) takes that long to identify, and the
// window keeps drawing meanwhile, saying "Checking...".
TEST(SetupPageTest, ADroppedCopyIsIdentifiedWhileFramesKeepComing) {
  TempFolder temp;
  std::filesystem::path copy = temp.path / L"Slow copy";
  std::filesystem::create_directories(copy);
  HANDLE xex = CreateFileW((copy / L"Default.xex").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(xex, INVALID_HANDLE_VALUE);
  LARGE_INTEGER size{};
  size.QuadPart = 512ll << 20;
  ASSERT_TRUE(SetFilePointerEx(xex, size, nullptr, FILE_BEGIN) && SetEndOfFile(xex));
  CloseHandle(xex);

  wizard::App app;
  app.tools_checked = true;
  int frames_while_identifying = 0;
  bool listed = false;
  wizard::DriveApp(app, 3000, [&](int frame) {
    if (frame == 2) wizard::DropQueue.push_back(copy.wstring());
    if (frame > 2 && app.identifying) ++frames_while_identifying;
    std::lock_guard<std::mutex> guard(app.lock);
    listed = !app.copies.empty();
    return !listed;
  });
  ASSERT_TRUE(listed) << "the dropped copy was never listed";
  EXPECT_GE(frames_while_identifying, 3) << "the frames stopped while the copy was read";
  EXPECT_FALSE(app.identifying);
  EXPECT_EQ(app.copies[0].verdict, gamecopy::NotThisGame);
  wizard::StopThreads(app);
}

// A path far longer than any the box takes, pasted: the text grows to hold it all, the rest of the
// page's state stays as it was, and the build is refused with the reason.
TEST(SetupPageTest, ALongPasteIsKeptWholeAndRefused) {
  wizard::App app;
  app.tools_checked = true;
  app.jobs = 3;
  app.work_folder = L"C:\\work";
  wizard::SetInstallText(app, "C:\\Games");
  std::string pasted = "C:\\" + std::string(4997, 'x');
  bool typing = false;
  int pasted_at = 0;
  wizard::DriveApp(app, 200, [&](int frame) {
    ImGuiIO& io = ImGui::GetIO();
    if (frame == 2) ImGui::SetClipboardText(pasted.c_str());
    // Tab until the box takes the keyboard, each stroke given time to show.
    if (!typing) typing = io.WantTextInput;
    if (!typing && frame > 2 && frame % 4 == 3) io.AddKeyEvent(ImGuiKey_Tab, true);
    if (!typing && frame > 2 && frame % 4 == 0) io.AddKeyEvent(ImGuiKey_Tab, false);
    if (typing && pasted_at == 0) {
      pasted_at = frame;
      io.AddKeyEvent(ImGuiMod_Ctrl, true);
      io.AddKeyEvent(ImGuiKey_A, true);
      io.AddKeyEvent(ImGuiKey_A, false);
    }
    if (pasted_at && frame == pasted_at + 2) {
      io.AddKeyEvent(ImGuiKey_V, true);
      io.AddKeyEvent(ImGuiKey_V, false);
      io.AddKeyEvent(ImGuiMod_Ctrl, false);
    }
    return !pasted_at || frame < pasted_at + 6;
  });
  ASSERT_NE(pasted_at, 0) << "the install box never took the keyboard";
  EXPECT_EQ(app.install_text, pasted);
  EXPECT_TRUE(app.install_text_cut);
  EXPECT_EQ(app.jobs, 3);
  EXPECT_EQ(app.work_folder, std::filesystem::path(L"C:\\work"));
  EXPECT_EQ(wizard::InstallFolderProblem(wizard::InstallFolder(app), app.install_text_cut, false),
            "The folder's path is too long: choose a shorter one.");
  wizard::StopThreads(app);
}

// A 240-character path, in the copy list and the build files line, wraps inside its card at 100 %
// and at 150 %, at the window's smallest. Kept as build/bin/shots/setup_long_path_<dpi>.png.
TEST(SetupPageTest, ALongPathWrapsInsideItsCardAtEachScale) {
  std::wstring folder = L"C:\\Users\\Player\\Downloads";
  while (folder.size() < 220) folder += L"\\A folder with a long name";
  for (UINT dpi : {96u, 144u}) {
    UINT (*system)(HWND) = wizard::WindowDpi;
    static UINT chosen;
    chosen = dpi;
    wizard::WindowDpi = [](HWND) { return chosen; };
    wizard::App app;
    app.tools_checked = true;
    app.work_folder = folder + L"\\build";
    gamecopy::GameCheck copy;
    copy.path = folder + L"\\Korvath Eldrune (Europe) (En,Fr,De,Es,It) (Rev 2) (the copy I made in the spring of "
                         L"the year I moved house, before the old console stopped reading discs).iso";
    copy.is_image = true;
    copy.verdict = gamecopy::WrongVersion;
    app.copies.push_back(copy);
    wizard::SetInstallText(app, util::WideToUtf8(folder + L"\\Korvath Eldrune"));
    std::filesystem::path file = ShotFolder() / (L"setup_long_path_" + std::to_wstring(dpi) + L".png");
    float scale = 0;
    wizard::DriveApp(app, 8, [&](int frame) {
      if (frame == 2) {
        scale = wizard::UiScale;
        SetWindowPos(wizard::MainWindow.hwnd, nullptr, 0, 0, 1, 1, SWP_NOZORDER | SWP_NOMOVE);  // to its smallest
      }
      return true;
    }, file);
    wizard::WindowDpi = system;
    wizard::UiScale = 1.0f;
    Picture shot = ReadPicture(file);
    ASSERT_GT(shot.width, 400u) << dpi;
    EXPECT_EQ(scale, dpi / 96.0f);
    EXPECT_LT(shot.width, static_cast<uint32_t>(860 * scale)) << "not the smallest window at " << dpi;
    // Right of the cards' inner margin (the page's 28 pixels and the card's 16) no text is drawn.
    uint32_t margin_left = shot.width - static_cast<uint32_t>((28 + 14) * scale);
    for (uint32_t text : {0xAEB2BFu, 0xECEEF4u}) {
      EXPECT_EQ(CountNear(shot, margin_left, 52 * scale, shot.width - 14 * scale, shot.height - 74 * scale, text, 40), 0)
          << "text ran past the card at " << dpi;
    }
  }
}

}  // namespace
