#include "util/process.h"

#include <windows.h>

#include <vector>

#include "util/text.h"

namespace util {
namespace {

constexpr DWORD kPollMs = 200;
constexpr DWORD kKillGraceMs = 5000;

void ReadToEnd(HANDLE pipe, std::string& capture) {
  char block[4096];
  DWORD read = 0;
  while (ReadFile(pipe, block, sizeof(block), &read, nullptr) && read > 0) capture.append(block, read);
}

int32_t ExitCodeOf(HANDLE process) {
  DWORD code = 1;
  GetExitCodeProcess(process, &code);
  return static_cast<int32_t>(code);
}

// A job that ends every process in it when it is terminated or its last handle closes.
HANDLE CreateKillJob() {
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (!job) return nullptr;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits))) {
    CloseHandle(job);
    return nullptr;
  }
  return job;
}

constexpr DWORD kPriorityClasses = IDLE_PRIORITY_CLASS | BELOW_NORMAL_PRIORITY_CLASS | NORMAL_PRIORITY_CLASS |
                                   ABOVE_NORMAL_PRIORITY_CLASS | HIGH_PRIORITY_CLASS | REALTIME_PRIORITY_CLASS;

}  // namespace

void* StartInKillJob(void* process, void* thread, uint32_t creation_flags) {
  // Some systems leave the class of a suspended child at normal; setting it again is harmless.
  if (DWORD priority = creation_flags & kPriorityClasses) SetPriorityClass(process, priority);
  HANDLE job = CreateKillJob();
  if (job && !AssignProcessToJobObject(job, process)) {
    CloseHandle(job);
    job = nullptr;
  }
  ResumeThread(thread);
  return job;
}

int32_t RunProcess(const std::wstring& command_line, const wchar_t* environment, const std::filesystem::path& log_file,
                   uint32_t creation_flags, std::atomic<bool>* cancel, std::string* capture,
                   const std::filesystem::path& working_folder) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE output = nullptr;
  if (capture) {
    if (!CreatePipe(&read_end, &output, &inheritable, 0)) return -1;
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  } else if (!log_file.empty()) {
    output = CreateFileW(log_file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  bool has_output = output && output != INVALID_HANDLE_VALUE;

  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = has_output ? output : nullptr;
  startup.hStdError = has_output ? output : nullptr;

  std::vector<wchar_t> line(command_line.begin(), command_line.end());
  line.push_back(L'\0');
  DWORD flags = creation_flags | CREATE_NO_WINDOW | CREATE_SUSPENDED;
  if (environment) flags |= CREATE_UNICODE_ENVIRONMENT;

  PROCESS_INFORMATION process{};
  BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, flags, const_cast<wchar_t*>(environment),
                                working_folder.empty() ? nullptr : working_folder.c_str(), &startup, &process);
  HANDLE job = started ? StartInKillJob(process.hProcess, process.hThread, creation_flags) : nullptr;

  // Our copy of the child's output end goes at once, so the pipe ends when the child's copies close.
  if (has_output) CloseHandle(output);
  if (capture) {
    if (started) ReadToEnd(read_end, *capture);
    CloseHandle(read_end);
  }
  if (!started) return -1;

  while (WaitForSingleObject(process.hProcess, kPollMs) == WAIT_TIMEOUT) {
    if (cancel && cancel->load()) {
      if (!job || !TerminateJobObject(job, 1)) TerminateProcess(process.hProcess, 1);
      WaitForSingleObject(process.hProcess, kKillGraceMs);
      break;
    }
  }
  int32_t code = ExitCodeOf(process.hProcess);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  if (job) CloseHandle(job);
  return code;
}

int32_t RunSystemTool(const std::wstring& tool, const std::wstring& arguments,
                      const std::filesystem::path& working_folder, const std::function<void()>& poll) {
  std::wstring exe = SystemToolPath(tool).wstring();
  std::wstring command_line = Quote(exe) + L" " + arguments;
  std::vector<wchar_t> line(command_line.begin(), command_line.end());
  line.push_back(L'\0');

  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                      working_folder.empty() ? nullptr : working_folder.c_str(), &startup, &process)) {
    return -1;
  }
  CloseHandle(process.hThread);
  while (WaitForSingleObject(process.hProcess, kPollMs) == WAIT_TIMEOUT) {
    if (poll) poll();
  }
  int32_t code = ExitCodeOf(process.hProcess);
  CloseHandle(process.hProcess);
  return code;
}

std::filesystem::path SystemToolPath(const std::wstring& tool) {
  wchar_t folder[260];
  UINT length = GetSystemDirectoryW(folder, 260);
  if (length == 0 || length >= 260) return {};
  return std::filesystem::path(std::wstring(folder, length)) / tool;
}

}  // namespace util
