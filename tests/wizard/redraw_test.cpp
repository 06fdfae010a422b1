// When the window draws: only for a change, or on a timer while something on screen moves with time.
#include "wizard/redraw.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "support/temp_folder.h"
#include "util/process.h"
#include "util/text.h"
#include "window_run.h"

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
  };
  for (const Case& c : cases) EXPECT_EQ(wizard::RedrawWait(c.facts), c.wait) << c.name;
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
