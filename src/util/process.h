#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace util {

// Runs a command line hidden and waits for it. The program is the command line's first token.
// - environment: a UTF-16 block of NAME=value strings ending in an empty one; null inherits ours.
// - log_file: without a capture, the child's output and errors are appended here (when not empty).
// - creation_flags: a priority class and other CreateProcessW flags.
// - cancel: when it reads true, the child and everything it started are ended (exit code 1).
// - capture: receives the raw output and errors, read while the child runs; once it has ended, what
//   is left is taken for at most a second, so a descendant holding the pipe cannot hold the call.
// - working_folder: empty means our own current folder.
// The child and its descendants run in a job object, so none of them outlives the call. The child
// inherits its output handle and no other handle of ours.
// Returns the exit code, or -1 when the child could not be started (logged with the system's error).
int32_t RunProcess(const std::wstring& command_line, const wchar_t* environment = nullptr,
                   const std::filesystem::path& log_file = {}, uint32_t creation_flags = 0x20,
                   std::atomic<bool>* cancel = nullptr, std::string* capture = nullptr,
                   const std::filesystem::path& working_folder = {});

// Runs a tool of the Windows system folder ("curl.exe", "tar.exe") with `arguments`, hidden, and
// calls `poll` every 200 ms while it runs. When `cancel` reads true the tool is ended (exit code 1).
// It is started as StartInKillJob starts a child, so it does not outlive us either.
// Returns its exit code, or -1 when it could not be started.
int32_t RunSystemTool(const std::wstring& tool, const std::wstring& arguments,
                      const std::filesystem::path& working_folder = {}, const std::function<void()>& poll = {},
                      std::atomic<bool>* cancel = nullptr);

// How to start a child inside its own kill job.
struct ChildStart {
  std::wstring command_line;
  std::filesystem::path program;         // empty: the command line's first token
  const wchar_t* environment = nullptr;  // a UTF-16 block (CREATE_UNICODE_ENVIRONMENT); null inherits ours
  std::filesystem::path working_folder;  // empty: our own current folder
  uint32_t creation_flags = 0;           // a priority class and other CreateProcessW flags
  void* output = nullptr;                // inherited as standard output and error; no other handle is
  int show_window = -1;                  // an SW_ value for the child's first window; -1 leaves it alone
};

// The child `StartInKillJob` started; close both handles with CloseHandle.
struct StartedChild {
  void* process = nullptr;
  void* job = nullptr;  // ends the child and everything it starts when closed; null when none could be made
};

// Starts a child inside a fresh job that ends it and everything it starts when the job's handle
// closes. The child is made inside the job where the system allows it, so no moment exists in which
// our end would leave it running; elsewhere it is put in the job before its first instruction.
// A start the system ends with an internal error (the child died while being made) is tried up to
// three times. False when it could not be started, with the system's error code in `error`.
bool StartInKillJob(const ChildStart& start, StartedChild& child, uint32_t& error);

// Sets this process's error mode, which every child started here inherits: a drive without a medium
// (an empty card reader) answers with an error, not a system dialog, and a crash ends the process at
// once with its exception code (0xC0000005 for an access violation). Otherwise a crashing compiler or
// translator would wait in Windows Error Reporting's dialog, and the build with it, until someone
// closed it. A program whose own crashes must reach the player (the game) is started with
// CREATE_DEFAULT_ERROR_MODE instead.
void SetQuietErrorMode();

// Lets tests stand in for a system whose process starts fail: the next `count` starts of
// StartInKillJob fail with `error` before anything is created.
void FailNextStarts(int count, uint32_t error);

// The Windows system folder joined with `tool`: never a copy found on the search path.
std::filesystem::path SystemToolPath(const std::wstring& tool);

}  // namespace util
