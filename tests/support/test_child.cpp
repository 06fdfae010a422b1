// A child program for the process tests. Its first argument picks what it does; see Usage().
#include <windows.h>
#include <objbase.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "install/launcher.h"
#include "install/manifest.h"
#include "install/registration.h"
#include "install/uninstall.h"
#include "update/download.h"
#include "util/env.h"
#include "util/files.h"
#include "util/log.h"
#include "util/system_library.h"
#include "util/text.h"
#include "wizard/app.h"
#include "wizard/closing.h"

namespace {

void Write(const std::string& text) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

// Writes `count` bytes: the decimal offsets of 16-byte records, so a reader can check the order.
void PrintBytes(long count) {
  std::string block;
  for (long offset = 0; offset < count; offset += 16) {
    std::string record = util::Format("%015ld\n", offset);
    block += record.substr(0, static_cast<size_t>(std::min<long>(16, count - offset)));
    if (block.size() >= 65536) {
      Write(block);
      block.clear();
    }
  }
  Write(block);
}

void PrintEnvironment() {
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* entry = block; *entry; entry += wcslen(entry) + 1) {
    Write(util::WideToUtf8(entry) + "\n");
  }
  FreeEnvironmentStringsW(block);
}

// Starts a copy of this program with `arguments` and records its process id in `pid_file`. With
// `share_output` the copy inherits our standard output and error.
bool StartCopy(const std::wstring& arguments, const std::wstring& pid_file, bool share_output) {
  std::wstring line = util::Quote(util::ProgramPath().wstring()) + L" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  if (share_output) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  }
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, share_output, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                      &process)) {
    return false;
  }
  FILE* file = _wfopen(pid_file.c_str(), L"wb");
  if (file) {
    fprintf(file, "%lu", process.dwProcessId);
    fclose(file);
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

// Starts a long-sleeping copy of this program, records its process id in `pid_file`, then waits
// `wait_ms` before it ends itself.
int SpawnGrandchild(const std::wstring& pid_file, DWORD wait_ms) {
  if (!StartCopy(L"sleep 60000", pid_file, false)) return 3;
  Sleep(wait_ms);
  return 0;
}

// Leaves a copy of this program running that holds our output (it prints a line should it ever
// wake up), records its process id in `pid_file`, prints a line of its own and ends with 7.
int SpawnHolder(const std::wstring& pid_file) {
  if (!StartCopy(L"print-after 60000", pid_file, true)) return 3;
  Write("the child is done\n");
  return 7;
}

// Writes into `target` the path of the file behind the handle value `hex`, if this process has one.
int HandlePath(const std::wstring& hex, const std::wstring& target) {
  HANDLE handle = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(wcstoull(hex.c_str(), nullptr, 16)));
  wchar_t path[1024] = L"";
  DWORD length = GetFinalPathNameByHandleW(handle, path, 1024, FILE_NAME_NORMALIZED);
  FILE* file = _wfopen(target.c_str(), L"wb");
  if (!file) return 2;
  std::string text = length > 0 && length < 1024 ? util::WideToUtf8(path) : "";
  fwrite(text.data(), 1, text.size(), file);
  fclose(file);
  return 0;
}

int WriteOwnPath(const std::wstring& target) {
  FILE* file = _wfopen(target.c_str(), L"wb");
  if (!file) return 2;
  std::string self = util::WideToUtf8(util::ProgramPath().wstring());
  fwrite(self.data(), 1, self.size(), file);
  fclose(file);
  return 0;
}

install::InstallManifest ManifestOf(const std::wstring& folder) {
  install::InstallManifest fallback;
  fallback.folder = folder;
  return install::ReadInstallManifest(folder).value_or(fallback);
}

// Run as a launcher copy: registers the game folder as the window does after a build.
int Register(const std::wstring& folder) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  std::string error;
  bool ok = install::RegisterInstall(ManifestOf(folder), error);
  Write(error);
  CoUninitialize();
  return ok ? 0 : 1;
}

// Run as a launcher copy: uninstalls the game and, as the launcher, deletes itself after it ends.
int UninstallSelf(const std::wstring& folder, const std::wstring& keep) {
  for (const std::string& failure : install::UninstallFiles(ManifestOf(folder), keep == L"keep")) Write(failure + "\n");
  if (install::RunsAsLauncher()) install::ScheduleSelfDelete(folder);
  return 0;
}

// Holds a file open without sharing until `wait_ms` have passed.
int Hold(const std::wstring& file, DWORD wait_ms) {
  HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return 2;
  Sleep(wait_ms);
  CloseHandle(handle);
  return 0;
}

// Run as a setup inside a package folder: tidies the packages folder, keeping `keep`.
int TidyPackages(const std::wstring& packages, const std::wstring& keep) {
  update::TidyPackages(packages, keep, {});
  return 0;
}

// Run as a setup inside a package folder: takes release `tag` into the packages folder and prints
// why it failed.
int UnpackRelease(const std::wstring& tag) {
  update::UpdateState state;
  state.release = {util::WideToUtf8(tag), "https://github.com/kvrsetup/kvrsetup/releases/download/x.zip", 0,
                   "sha256:" + std::string(64, 'a'), false};
  update::DownloadAndUnpack(state, {});
  Write(state.error);
  return state.status == update::UpdateStatus::Failed ? 1 : 0;
}

// Writes into a page reserved without access: a real access violation, left to the system to handle.
// Not address zero: Wine may have the lowest page mapped, where a write goes through.
int Crash() {
  int* volatile nowhere = static_cast<int*>(VirtualAlloc(nullptr, 4096, MEM_RESERVE, PAGE_NOACCESS));
  *nowhere = 1;
  return 0;
}

// Loads the system DLL `name` as the setup does and writes the file it was taken from into `target`.
// Ends with 2 when the DLL was loaded already, which would make the load prove nothing, and with 1
// when nothing could be loaded. The setup's program-wide DLL search order is not set here.
int LoadSystemDll(const std::wstring& name, const std::wstring& target) {
  if (GetModuleHandleW(name.c_str())) return 2;
  HMODULE module = util::LoadSystemLibrary(name.c_str());
  wchar_t path[MAX_PATH] = L"";
  if (module) GetModuleFileNameW(module, path, MAX_PATH);
  return util::WriteFileText(target, util::WideToUtf8(path)) && module ? 0 : 1;
}

// Writes the error mode this process was given, in hex, into `target`.
int WriteErrorMode(const std::wstring& target) {
  FILE* file = _wfopen(target.c_str(), L"wb");
  if (!file) return 2;
  fprintf(file, "%x", GetErrorMode());
  fclose(file);
  return 0;
}

// A window closing while a build runs and a worker waits on something that never answers: the
// workers get `bound_ms`, then the process ends without them. Returns only when it did not.
int CloseWithStuckWorker(const std::wstring& log_file, unsigned long bound_ms) {
  util::SetLogFile(log_file);
  static wizard::App app;
  app.page = wizard::Page::Build;
  HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  app.scan_thread = std::thread([never] { WaitForSingleObject(never, INFINITE); });
  wizard::EndWorkersOrProcess(app, bound_ms);
  app.scan_thread.detach();
  return 0;
}

int Usage() {
  Write("usage: test_child exit N | print-bytes N | sleep MS | spawn-grandchild PIDFILE WAITMS | spawn-holder PIDFILE |"
        " print-after MS | handle-path HEX FILE | env | cwd | data-folder | priority | whoami FILE | log-order FILE |"
        " register FOLDER | uninstall-self FOLDER keep|all | hold FILE MS | tidy-packages PACKAGES KEEP |"
        " unpack-release TAG | error-mode FILE | crash | stuck-worker LOG MS | load-system-dll NAME FILE\n");
  return 64;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return Usage();
  std::wstring mode = argv[1];
  std::wstring arg = argc > 2 ? argv[2] : L"";
  if (mode == L"exit") return _wtoi(arg.c_str());
  if (mode == L"register") return Register(arg);
  if (mode == L"uninstall-self") return UninstallSelf(arg, argc > 3 ? argv[3] : L"");
  if (mode == L"hold") return Hold(arg, argc > 3 ? _wtol(argv[3]) : 0);
  if (mode == L"spawn-holder") return SpawnHolder(arg);
  if (mode == L"handle-path") return HandlePath(arg, argc > 3 ? argv[3] : L"");
  if (mode == L"spawn-grandchild") return SpawnGrandchild(arg, argc > 3 ? _wtol(argv[3]) : 0);
  if (mode == L"tidy-packages") return TidyPackages(arg, argc > 3 ? argv[3] : L"");
  if (mode == L"unpack-release") return UnpackRelease(arg);
  if (mode == L"crash") return Crash();
  if (mode == L"stuck-worker") return CloseWithStuckWorker(arg, argc > 3 ? _wtol(argv[3]) : 0);
  if (mode == L"error-mode") return WriteErrorMode(arg);
  if (mode == L"load-system-dll") return LoadSystemDll(arg, argc > 3 ? argv[3] : L"");
  if (mode == L"print-bytes") {
    PrintBytes(_wtol(arg.c_str()));
  } else if (mode == L"sleep") {
    Sleep(static_cast<DWORD>(_wtol(arg.c_str())));
  } else if (mode == L"print-after") {
    Sleep(static_cast<DWORD>(_wtol(arg.c_str())));
    Write("the grandchild outlived the child\n");
  } else if (mode == L"env") {
    PrintEnvironment();
  } else if (mode == L"cwd") {
    Write(util::WideToUtf8(std::filesystem::current_path().wstring()));
  } else if (mode == L"data-folder") {
    Write(util::WideToUtf8(util::DataFolder().wstring()));
  } else if (mode == L"priority") {
    Write(util::Format("%lx", GetPriorityClass(GetCurrentProcess())));
  } else if (mode == L"whoami") {
    return WriteOwnPath(arg);
  } else if (mode == L"log-order") {
    util::LogLine("before the log file was set");
    util::SetLogFile(arg);
    util::LogLine("after the log file was set");
  } else {
    return Usage();
  }
  return 0;
}
