// The setup window's own processor time when nothing changes on screen, and during a build. The
// reference, in the same run, is the same window made to draw every frame: the mouse moved over it
// every few milliseconds, which costs what a window that never rests costs.
//
//   bench_idle_window.exe [seconds per measurement, default 10]
//
// First the installed page, left alone once its background work is over; then the build page of an
// automatic build whose compile stage takes about a minute of (stand-in) compiler time.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lib/world.h"
#include "util/process.h"
#include "util/text.h"
#include "window_cpu.h"

namespace {

struct Running {
  PROCESS_INFORMATION process{};
  HWND window = nullptr;
};

bool Start(const testbed::World& world, const std::vector<std::pair<std::wstring, std::wstring>>& extra,
           Running& running) {
  testbed::World with = world;
  for (const auto& variable : extra) with.environment.push_back(variable);
  std::wstring block = testbed::WorldEnvironmentBlock(with);
  std::wstring command = util::Quote(world.setup_exe.wstring());
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                      const_cast<wchar_t*>(block.c_str()), nullptr, &startup, &running.process)) {
    return false;
  }
  for (int i = 0; i < 300 && !running.window; ++i, Sleep(100)) {
    running.window = bench::FindSetupWindow(running.process.dwProcessId);
  }
  return running.window != nullptr;
}

void Stop(Running& running) {
  if (running.window) PostMessageW(running.window, WM_CLOSE, 0, 0);
  if (WaitForSingleObject(running.process.hProcess, 60000) != WAIT_OBJECT_0) {
    TerminateProcess(running.process.hProcess, 1);
  }
  CloseHandle(running.process.hThread);
  CloseHandle(running.process.hProcess);
}

// The share of one core over `seconds`, while the mouse moves over the window every 5 ms.
double PercentWhileMoved(const bench::Measured& measured, HWND window, double seconds) {
  std::atomic<bool> done{false};
  std::thread mover([&] {
    for (int i = 0; !done; ++i) {
      PostMessageW(window, WM_MOUSEMOVE, 0, MAKELPARAM(100 + i % 200, 100));
      Sleep(5);
    }
  });
  double percent = bench::CorePercent(measured, seconds);
  done = true;
  mover.join();
  return percent;
}

struct Pair {
  double resting = 0;
  double every_frame = 0;
  bool valid = false;
};

Pair Measure(const testbed::World& world, const std::vector<std::pair<std::wstring, std::wstring>>& extra,
             DWORD settle_ms, double seconds) {
  Pair pair;
  Running running;
  if (Start(world, extra, running)) {
    Sleep(settle_ms);
    bench::Measured measured{running.process.hProcess, util::WideToUtf8(world.setup_exe.wstring())};
    pair.resting = bench::CorePercent(measured, seconds);
    pair.every_frame = PercentWhileMoved(measured, running.window, seconds);
    pair.valid = WaitForSingleObject(running.process.hProcess, 0) == WAIT_TIMEOUT;
  }
  Stop(running);
  return pair;
}

void Print(const char* what, const Pair& pair, const char* target) {
  std::printf("%s:\n", what);
  std::printf("  as it runs                %6.2f %%\n", pair.resting);
  std::printf("  drawing every frame (ref) %6.2f %%\n", pair.every_frame);
  std::printf("  ratio                     %6.3f   (%s)\n", pair.every_frame > 0 ? pair.resting / pair.every_frame : 0.0,
              target);
  if (!pair.valid) std::printf("  note: the window closed during the measurement; the figures are not valid\n");
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  wchar_t temp[MAX_PATH + 1] = {};
  GetTempPathW(MAX_PATH + 1, temp);
  testbed::World world =
      testbed::BuildWorld(testbed::BuildableWorldOptions(), std::filesystem::path(temp) / L"kvr_bench" / L"idle");
  if (!world.error.empty()) {
    std::printf("bench_idle_window: the world could not be laid out: %s\n", world.error.c_str());
    return 1;
  }
  std::printf("setup window, CPU of one core over %.0f s each:\n", seconds);
  // The search and the tools discovery of the first seconds are over before the measurement.
  Pair idle = Measure(world, {{L"KVR_SETUP_PAGE", L"installed"}}, 8000, seconds);
  Print("installed page, left alone", idle, "target: under 2 % as it runs");
  // Eight parts of ten seconds of compiler time each keep the build going through both measurements.
  Pair build = Measure(world,
                       {{L"KVR_SETUP_AUTO", L"1"},
                        {L"KVRTB_ORBOGLUE_PARTS", L"8"},
                        {L"KVRTB_ORBOGLUE_PART_BYTES", L"2000"},
                        {L"KVRTB_CLANG_BYTES_PER_SECOND", L"200"}},
                       6000, seconds);
  Print("build page during a build", build, "the ring and times redraw ten times a second");
  return idle.valid && build.valid ? 0 : 1;
}
