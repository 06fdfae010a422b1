#include "toolchain/installer_processes.h"

#include <windows.h>
#include <tlhelp32.h>

#include "util/text.h"

namespace toolchain {
namespace {

constexpr DWORD kPollMs = 200;

// Programs of the Installer folder that are no install at work: vswhere.exe answers questions (ours
// too), the others stay in the background long after any install.
constexpr const wchar_t* kNotAtWork[] = {L"vswhere.exe", L"backgrounddownload.exe",
                                         L"vsinstallerelevationservice.exe"};

bool NotAtWork(const wchar_t* name) {
  std::wstring lower = util::AsciiLower(std::wstring(name));
  for (const wchar_t* other : kNotAtWork) {
    if (lower == other) return true;
  }
  return false;
}

// Whether the process runs a program of the folder, given as lower-case text ending in a backslash.
// An elevated process still lets its own user wait on it and read its program's name.
bool RunsFrom(DWORD process_id, const std::wstring& folder) {
  HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id);
  if (!process) return false;
  // A program whose path is longer than this lies in no Installer folder Windows can give.
  wchar_t image[4096];
  DWORD size = 4096;
  bool from_folder = QueryFullProcessImageNameW(process, 0, image, &size) &&
                     util::AsciiLower(std::wstring(image, size)).rfind(folder, 0) == 0 &&
                     WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return from_folder;
}

bool AnyRunsFrom(const std::wstring& folder) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return false;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  bool found = false;
  for (BOOL more = Process32FirstW(snapshot, &entry); more && !found; more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == GetCurrentProcessId() || NotAtWork(entry.szExeFile)) continue;
    found = RunsFrom(entry.th32ProcessID, folder);
  }
  CloseHandle(snapshot);
  return found;
}

}  // namespace

InstallerWait WaitWhileInstallerRuns(const std::filesystem::path& installer_folder, std::chrono::milliseconds limit,
                                     std::atomic<bool>* stop, const std::function<void()>& on_waiting) {
  std::wstring folder = util::AsciiLower(installer_folder.wstring());
  if (folder.empty() || folder.back() != L'\\') folder += L'\\';
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (bool waited = false;; waited = true) {
    if (stop && stop->load()) return InstallerWait::Stopped;
    if (!AnyRunsFrom(folder)) return InstallerWait::Ended;
    if (std::chrono::steady_clock::now() >= deadline) return InstallerWait::StillRunning;
    if (!waited && on_waiting) on_waiting();
    Sleep(kPollMs);
  }
}

}  // namespace toolchain
