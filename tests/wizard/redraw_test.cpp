// When the window draws: only for a change, or on a timer while something on screen moves with time.
#include "wizard/redraw.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <imgui_internal.h>

#include <atomic>
#include <climits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_folder.h"
#include "util/process.h"
#include "util/text.h"
#include "window_run.h"
#include "wizard/run.h"

namespace {

TEST(RedrawTest, TheWindowWaitsUnlessSomethingMoves) {
  struct Case {
    const char* name;
    wizard::RedrawFacts facts;
    unsigned long wait;
  };
  const std::vector<Case> cases = {
      {"just woken: ImGui settles", {0, false, false, false}, 0},
      {"still settling", {wizard::kSettleFrames - 1, true, true, true}, 0},
      {"nothing moves: wait for input", {wizard::kSettleFrames, false, false, false}, INFINITE},
      {"a build: ten times a second", {5, true, false, false}, 100},
      {"a caret blinks", {5, false, false, true}, 200},
      {"a worker runs", {5, false, true, false}, 250},
      {"the fastest need wins", {5, true, true, true}, 100},
      {"typing while a worker runs", {5, false, true, true}, 200},
      {"ImGui still holds input it takes a frame at a time", {5, false, false, false, true}, 0},
      {"ImGui holds input while a build runs", {5, true, false, false, true}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(wizard::RedrawWait(c.facts), c.wait) << c.name;
}

// Watches the frame loop from another thread: once no frame has come for a second, the page rests.
bool WaitUntilResting(const std::atomic<int>& frames) {
  int quiet = 0;
  for (int tenth = 0, last = -1; tenth < 300 && quiet < 10; ++tenth, Sleep(100)) {
    int now = frames;
    quiet = now == last ? quiet + 1 : 0;
    last = now;
  }
  return quiet >= 10;
}

// The installed page of a game in `folder`, in an open window: nothing on it moves with time.
bool OpenInstalledPage(wizard::App& app, const std::filesystem::path& folder) {
  app.page = wizard::Page::Installed;
  app.manifest.folder = folder / L"Korvath Eldrune";
  if (!wizard::OpenWindow(false)) return false;
  // An earlier window of this program, destroyed, left its quit for the thread: the loop would end.
  MSG quit;
  PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
  return true;
}

// The real frame loop, counted from inside: a resting page draws nothing for a message that changes
// nothing, and the frame right after a mouse move and a key already draws with them.
TEST(RedrawTest, AnIdlePageDrawsInputInTheFrameAfterIt) {
  TempFolder temp;
  wizard::App app;
  ASSERT_TRUE(OpenInstalledPage(app, temp.path));
  HWND window = wizard::MainWindow.hwnd;
  const ImVec2 pointer(123, 321);
  std::atomic<int> frames{0};
  std::atomic<int> posted_after{-1};  // frames drawn when the input was posted
  std::atomic<bool> give_up{false};
  bool rested = false;
  int after_passing = -1;
  int before_passing = -1;
  bool pointer_seen = false;
  bool key_seen = false;
  std::thread input([&] {
    // The system's pointer goes there first, or the mouse tracking ImGui asks for reports it left;
    // moving it is input of its own, so it comes before the rest.
    POINT screen{static_cast<LONG>(pointer.x), static_cast<LONG>(pointer.y)};
    ClientToScreen(window, &screen);
    SetCursorPos(screen.x, screen.y);
    rested = WaitUntilResting(frames);
    before_passing = frames;
    // Bounded: a loop that already ended pumps nothing, and a plain send would wait for it for ever.
    DWORD_PTR ignored = 0;
    for (int i = 0; i < 3; ++i, Sleep(50)) SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, 5000, &ignored);
    Sleep(200);
    after_passing = frames;
    posted_after = frames.load();
    PostMessageW(window, WM_MOUSEMOVE, 0, MAKELPARAM(static_cast<int>(pointer.x), static_cast<int>(pointer.y)));
    PostMessageW(window, WM_KEYDOWN, VK_TAB, 1);
    for (int tenth = 0; tenth < 300 && frames < posted_after + 2; ++tenth) Sleep(100);
    if (frames >= posted_after + 2) return;
    // A loop that never woke for the input is woken as a worker would, to end the test.
    give_up = true;
    wizard::WakeUi();
  });
  wizard::FrameLoop(app, false, [&](int frame) {
    frames = frame;
    // ImGui's state before frame n + 2 is what frame n + 1, the first after the input, drew with.
    if (posted_after >= 0 && frame == posted_after + 2) {
      pointer_seen = ImGui::GetIO().MousePos.x == pointer.x && ImGui::GetIO().MousePos.y == pointer.y;
      key_seen = ImGui::IsKeyDown(ImGuiKey_Tab);
      return false;
    }
    return !give_up;
  });
  input.join();
  wizard::CloseWindow();
  ASSERT_TRUE(rested) << "the idle page never stopped drawing";
  EXPECT_EQ(after_passing, before_passing) << "messages that change nothing drew frames";
  EXPECT_FALSE(give_up) << "the input never woke the resting loop";
  EXPECT_TRUE(pointer_seen) << "the frame after the mouse move drew the old pointer";
  EXPECT_TRUE(key_seen) << "the frame after the key drew without it";
}

// A double click that comes at once, as after a frame that took long: ImGui takes a press and the
// release of the same button in frames of their own, four frames for the four messages. The page
// draws until ImGui took them all, or the button stays held on screen until the next input.
TEST(RedrawTest, AnIdlePageTakesEveryInputThatCameAtOnce) {
  TempFolder temp;
  wizard::App app;
  ASSERT_TRUE(OpenInstalledPage(app, temp.path));
  HWND window = wizard::MainWindow.hwnd;
  std::atomic<int> frames{0};
  std::atomic<int> look_at{INT_MAX};
  bool rested = false;
  bool held = true;
  int queued = -1;
  int drawn_for_clicks = 0;
  std::thread input([&] {
    // The page's empty corner: the clicks press nothing.
    POINT screen{4, 4};
    ClientToScreen(window, &screen);
    SetCursorPos(screen.x, screen.y);
    WaitUntilResting(frames);
    int before = frames;
    for (UINT message : {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDOWN, WM_LBUTTONUP}) {
      PostMessageW(window, message, message == WM_LBUTTONDOWN ? MK_LBUTTON : 0, MAKELPARAM(4, 4));
    }
    rested = WaitUntilResting(frames);
    drawn_for_clicks = frames - before;
    // Woken as a worker would, the loop shows before its next frame what the frames before took.
    look_at = frames + 1;
    wizard::WakeUi();
  });
  wizard::FrameLoop(app, false, [&](int frame) {
    frames = frame;
    if (frame < look_at) return true;
    held = ImGui::GetIO().MouseDown[0];
    queued = ImGui::GetCurrentContext()->InputEventsQueue.Size;
    return false;
  });
  input.join();
  wizard::CloseWindow();
  ASSERT_TRUE(rested) << "the page never stopped drawing after the clicks";
  ASSERT_NE(queued, -1) << "the loop ended before the look";
  // One frame for each of the four, at the least: fewer, and the clicks never reached the page.
  EXPECT_GE(drawn_for_clicks, 4) << "the clicks drew too few frames";
  EXPECT_FALSE(held) << "the page rested with the mouse button held";
  EXPECT_EQ(queued, 0) << "the page rested with input ImGui never took";
}

std::wstring TitleOf(HWND window) {
  wchar_t text[256] = {};
  GetWindowTextW(window, text, 256);
  return text;
}

HWND WindowOf(DWORD process) {
  struct Search {
    DWORD process;
    HWND found;
  } search{process, nullptr};
  for (int i = 0; i < 1200 && !search.found; ++i, Sleep(100)) {
    EnumWindows(
        [](HWND hwnd, LPARAM data) -> BOOL {
          auto* s = reinterpret_cast<Search*>(data);
          DWORD owner = 0;
          GetWindowThreadProcessId(hwnd, &owner);
          wchar_t name[64] = {};
          GetClassNameW(hwnd, name, 64);
          if (owner == s->process && std::wstring(name) == L"KVRSetupWindow") s->found = hwnd;
          return s->found == nullptr;
        },
        reinterpret_cast<LPARAM>(&search));
  }
  return search.found;
}

// KVRSetup.exe in `world`, shown, in a kill job of its own.
bool StartSetup(const testbed::World& world, util::StartedChild& child) {
  std::wstring block = testbed::WorldEnvironmentBlock(world);
  uint32_t error = 0;
  util::ChildStart start{util::Quote(world.setup_exe.wstring()), {}, block.c_str(), {}, CREATE_UNICODE_ENVIRONMENT};
  return util::StartInKillJob(start, child, error);
}

// The shown window, left alone: the tools discovery finishing starts the automatic build, and the
// build's progress moves in the title, all without a key, a click or a mouse move.
TEST(RedrawTest, WorkersAndTheBuildReachTheScreenWithoutInput) {
  TempFolder temp;
  testbed::World world = testbed::BuildWorld(testbed::BuildableWorldOptions(), temp.path / L"pc");
  ASSERT_EQ(world.error, "");
  world.environment.push_back({L"KVR_SETUP_AUTO", L"1"});
  world.environment.push_back({L"KVRTB_ORBOGLUE_PARTS", L"8"});
  world.environment.push_back({L"KVRTB_ORBOGLUE_PART_BYTES", L"2000"});
  world.environment.push_back({L"KVRTB_CLANG_BYTES_PER_SECOND", L"400"});
  util::StartedChild child;
  ASSERT_TRUE(StartSetup(world, child));
  HWND window = WindowOf(GetProcessId(child.process));
  std::set<std::wstring> building;
  for (int i = 0; window && i < 1200 && building.size() < 3; ++i, Sleep(100)) {
    std::wstring title = TitleOf(window);
    if (title.find(L"Building") != std::wstring::npos) building.insert(title);
  }
  TerminateProcess(child.process, 1);
  CloseHandle(child.process);
  if (child.job) CloseHandle(child.job);
  ASSERT_NE(window, nullptr) << "the window never showed";
  EXPECT_EQ(building.size(), 3u) << "the build's progress stood still on screen";
}

// The idle window still answers at once: a close sent to it while nothing moves ends it.
TEST(RedrawTest, AnIdleWindowAnswersAMessage) {
  TempFolder temp;
  testbed::World world = testbed::BuildWorld(testbed::BuildableWorldOptions(), temp.path / L"pc");
  ASSERT_EQ(world.error, "");
  world.environment.push_back({L"KVR_SETUP_PAGE", L"installed"});
  util::StartedChild child;
  ASSERT_TRUE(StartSetup(world, child));
  HWND window = WindowOf(GetProcessId(child.process));
  // Past the search and the tools discovery: the loop now waits for input.
  Sleep(3000);
  if (window) PostMessageW(window, WM_CLOSE, 0, 0);
  bool ended = WaitForSingleObject(child.process, 60000) == WAIT_OBJECT_0;
  CloseHandle(child.process);
  if (child.job) CloseHandle(child.job);
  ASSERT_NE(window, nullptr) << "the window never showed";
  EXPECT_TRUE(ended) << "the resting window never took the close";
}

}  // namespace
