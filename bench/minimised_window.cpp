// The setup window's own processor time while a build runs beside it: shown, then minimised. A
// minimised window draws nothing and should take well under 2 % of one core; the shown window, at
// the display's pace, is the reference measured in the same run.
//
//   bench_minimised_window.exe [seconds per measurement, default 8]
//
// It lays out a testbed world whose compile stage takes about a minute of (stand-in) compiler time,
// starts KVRSetup.exe in it in the automatic mode, and samples the process's CPU time.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "lib/world.h"
#include "window_cpu.h"
#include "util/files.h"
#include "util/process.h"
#include "util/text.h"

int main(int argc, char** argv) {
  double seconds = argc > 1 ? std::atof(argv[1]) : 8.0;
  wchar_t temp[MAX_PATH + 1] = {};
  GetTempPathW(MAX_PATH + 1, temp);
  testbed::World world =
      testbed::BuildWorld(testbed::BuildableWorldOptions(), std::filesystem::path(temp) / L"kvr_bench" / L"minimised");
  if (!world.error.empty()) {
    std::printf("bench_minimised_window: the world could not be laid out: %s\n", world.error.c_str());
    return 1;
  }
  // Eight parts of ten seconds of compiler time each keep the build going through both measurements.
  world.environment.push_back({L"KVR_SETUP_AUTO", L"1"});
  world.environment.push_back({L"KVRTB_ORBOGLUE_PARTS", L"8"});
  world.environment.push_back({L"KVRTB_ORBOGLUE_PART_BYTES", L"2000"});
  world.environment.push_back({L"KVRTB_CLANG_BYTES_PER_SECOND", L"200"});
  std::wstring block = testbed::WorldEnvironmentBlock(world);
  std::wstring command = util::Quote(world.setup_exe.wstring());
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                      const_cast<wchar_t*>(block.c_str()), nullptr, &startup, &process)) {
    std::printf("bench_minimised_window: KVRSetup.exe did not start (error %lu)\n", GetLastError());
    return 1;
  }
  HWND window = nullptr;
  for (int i = 0; i < 300 && !window; ++i, Sleep(100)) window = bench::FindSetupWindow(process.dwProcessId);
  int code = 0;
  if (!window) {
    std::printf("bench_minimised_window: no setup window appeared\n");
    code = 1;
  } else {
    // Past the first stages, into the compile.
    Sleep(6000);
    bench::Measured measured{process.hProcess, util::WideToUtf8(world.setup_exe.wstring())};
    double shown = bench::CorePercent(measured, seconds);
    ShowWindow(window, SW_MINIMIZE);
    Sleep(1000);
    double minimised = bench::CorePercent(measured, seconds);
    bool still_building = WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT;
    std::printf("setup window during a build, CPU of one core over %.0f s each:\n", seconds);
    std::printf("  minimised                 %6.2f %%\n", minimised);
    std::printf("  shown (reference)         %6.2f %%\n", shown);
    std::printf("  ratio minimised / shown   %6.3f   (target: minimised under 2 %%)\n",
                shown > 0 ? minimised / shown : 0.0);
    if (!still_building) std::printf("  note: the window closed during the measurement; the figures are not valid\n");
    PostMessageW(window, WM_CLOSE, 0, 0);
  }
  if (WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0) TerminateProcess(process.hProcess, 1);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return code;
}
