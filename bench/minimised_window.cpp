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
#include "util/files.h"
#include "util/process.h"
#include "util/text.h"

namespace {

double SystemCpuSeconds(HANDLE process) {
  FILETIME created, ended, kernel, user;
  if (!GetProcessTimes(process, &created, &ended, &kernel, &user)) return 0;
  auto seconds = [](const FILETIME& time) {
    return static_cast<double>((static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime) / 1e7;
  };
  return seconds(kernel) + seconds(user);
}

// Wine's processor time of another process stands still after its first moments. Its host's process
// table, seen through the Z: drive (there is none on Windows), has the real figure: the process
// started from our program file (its arguments as Wine parsed them), user and system time in ticks
// of 1/100 s.
double HostCpuSeconds(const std::string& program) {
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW(L"Z:\\proc\\*", &entry);
  if (find == INVALID_HANDLE_VALUE) return 0;
  double seconds = 0;
  do {
    std::wstring folder = L"Z:\\proc\\" + std::wstring(entry.cFileName);
    if (util::ReadFileText(folder + L"\\cmdline").rfind(program + '\0', 0) != 0) continue;
    std::string stat = util::ReadFileText(folder + L"\\stat");
    size_t fields = stat.rfind(')');
    unsigned long long user = 0, system = 0;
    // After the name: state, then ten numbers, then the user and system times.
    if (fields != std::string::npos &&
        std::sscanf(stat.c_str() + fields + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &user,
                    &system) == 2) {
      seconds = static_cast<double>(user + system) / 100.0;
    }
  } while (seconds == 0 && FindNextFileW(find, &entry));
  FindClose(find);
  return seconds;
}

struct Measured {
  HANDLE process;
  std::string program;
};

double CpuSeconds(const Measured& measured) {
  double host = HostCpuSeconds(measured.program);
  return host > 0 ? host : SystemCpuSeconds(measured.process);
}

// The share of one core the process used over `seconds`, in percent.
double CorePercent(const Measured& process, double seconds) {
  double before = CpuSeconds(process);
  LARGE_INTEGER frequency, start, end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  Sleep(static_cast<DWORD>(seconds * 1000));
  QueryPerformanceCounter(&end);
  double wall = static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
  return 100.0 * (CpuSeconds(process) - before) / wall;
}

struct Found {
  DWORD process_id;
  HWND window;
};

HWND FindSetupWindow(DWORD process_id) {
  Found found{process_id, nullptr};
  EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto* found = reinterpret_cast<Found*>(data);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        wchar_t name[64] = {};
        GetClassNameW(window, name, 64);
        if (owner != found->process_id || std::wstring(name) != L"KVRSetupWindow") return TRUE;
        found->window = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found.window;
}

}  // namespace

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
  for (int i = 0; i < 300 && !window; ++i, Sleep(100)) window = FindSetupWindow(process.dwProcessId);
  int code = 0;
  if (!window) {
    std::printf("bench_minimised_window: no setup window appeared\n");
    code = 1;
  } else {
    // Past the first stages, into the compile.
    Sleep(6000);
    Measured measured{process.hProcess, util::WideToUtf8(world.setup_exe.wstring())};
    double shown = CorePercent(measured, seconds);
    ShowWindow(window, SW_MINIMIZE);
    Sleep(1000);
    double minimised = CorePercent(measured, seconds);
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
