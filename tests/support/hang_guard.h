#pragma once

// For tests of waits that must end: a guard that keeps a broken wait from hanging the test program,
// and a stop that comes from another thread the way a player's click does.

#include <windows.h>
#include <tlhelp32.h>

#include <atomic>
#include <functional>
#include <thread>

// Ends every program named `program` (e.g. L"curl.exe") that this process started.
inline void EndChildrenNamed(const wchar_t* program) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ParentProcessID != GetCurrentProcessId() || _wcsicmp(entry.szExeFile, program) != 0) continue;
    HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, entry.th32ProcessID);
    if (!process) continue;
    TerminateProcess(process, 1);
    CloseHandle(process);
  }
  CloseHandle(snapshot);
}

// When the guarded call has not come back after a generous `seconds`, ends the programs named
// `program` that this process started (again and again, should more start), so that the call
// returns and the test fails instead of hanging. Done() tells whether it had to.
class HangGuard {
 public:
  HangGuard(const wchar_t* program, int seconds)
      : thread_([this, program, seconds] {
          for (int tenth = 0; !done_; ++tenth) {
            if (tenth >= seconds * 10) {
              fired_ = true;
              EndChildrenNamed(program);
            }
            Sleep(100);
          }
        }) {}
  ~HangGuard() { Done(); }
  HangGuard(const HangGuard&) = delete;
  HangGuard& operator=(const HangGuard&) = delete;

  // Called once the guarded call has come back: true when the guard had to end it.
  bool Done() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
    return fired_;
  }

 private:
  std::atomic<bool> done_{false};
  std::atomic<bool> fired_{false};
  std::thread thread_;
};

// Sets `stop` from another thread once `ready` holds, or after 30 s when it never does.
class StopWhen {
 public:
  StopWhen(std::atomic<bool>& stop, std::function<bool()> ready)
      : thread_([&stop, ready = std::move(ready)] {
          for (int tenth = 0; tenth < 300 && !ready(); ++tenth) Sleep(100);
          stop = true;
        }) {}
  ~StopWhen() { thread_.join(); }
  StopWhen(const StopWhen&) = delete;
  StopWhen& operator=(const StopWhen&) = delete;

 private:
  std::thread thread_;
};
