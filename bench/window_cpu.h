#pragma once
// The setup window's own processor time, for the benchmarks that measure a running KVRSetup.exe.

#include <windows.h>

#include <cstdio>
#include <string>

#include "util/files.h"
#include "util/text.h"

namespace bench {

inline double SystemCpuSeconds(HANDLE process) {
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
inline double HostCpuSeconds(const std::string& program) {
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

inline double CpuSeconds(const Measured& measured) {
  double host = HostCpuSeconds(measured.program);
  return host > 0 ? host : SystemCpuSeconds(measured.process);
}

// The share of one core the process used over `seconds`, in percent.
inline double CorePercent(const Measured& process, double seconds) {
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

inline HWND FindSetupWindow(DWORD process_id) {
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

}  // namespace bench
