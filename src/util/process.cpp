#include "util/process.h"

#include <windows.h>

#include <vector>

#include "util/file_system.h"
#include "util/log.h"
#include "util/text.h"

namespace util {
namespace {

constexpr DWORD kPollMs = 200;
constexpr DWORD kKillGraceMs = 5000;
// After the child has ended, how long what is still in its output pipe is taken. Only a process
// outside its job that keeps the pipe open makes the wait this long.
constexpr ULONGLONG kDrainMs = 1000;
constexpr DWORD kReadBlock = 4096;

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
  // A crash is an exit code even in a child that sets its own error mode back.
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits))) {
    CloseHandle(job);
    return nullptr;
  }
  return job;
}

constexpr DWORD kPriorityClasses = IDLE_PRIORITY_CLASS | BELOW_NORMAL_PRIORITY_CLASS | NORMAL_PRIORITY_CLASS |
                                   ABOVE_NORMAL_PRIORITY_CLASS | HIGH_PRIORITY_CLASS | REALTIME_PRIORITY_CLASS;

// The read end of a child's output pipe, read overlapped: waiting for the child then never depends
// on whoever else still holds the write end (a helper the child left running, Wine's desktop).
struct CapturePipe {
  HANDLE read_end = nullptr;
  OVERLAPPED overlapped{};
  bool pending = false;
  bool ended = false;
  char block[kReadBlock];
};

// A pipe only this call can connect to: one instance, local clients only, the write end opened at
// once. The write end is inheritable; the read end is not.
bool CreateCapturePipe(CapturePipe& pipe, HANDLE& write_end) {
  static std::atomic<uint64_t> serial{0};
  std::wstring name = Utf8ToWide(Format("\\\\.\\pipe\\kvr-capture-%lu-%llu", GetCurrentProcessId(),
                                        static_cast<unsigned long long>(serial++)));
  pipe.read_end = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                   PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0,
                                   64 * 1024, 0, nullptr);
  if (pipe.read_end == INVALID_HANDLE_VALUE) {
    pipe.read_end = nullptr;
    return false;
  }
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  write_end = CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inheritable, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  pipe.overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return write_end != INVALID_HANDLE_VALUE && pipe.overlapped.hEvent;
}

void ClosePipe(CapturePipe& pipe) {
  if (pipe.read_end) CloseHandle(pipe.read_end);
  if (pipe.overlapped.hEvent) CloseHandle(pipe.overlapped.hEvent);
}

void StartRead(CapturePipe& pipe) {
  if (ReadFile(pipe.read_end, pipe.block, kReadBlock, nullptr, &pipe.overlapped) || GetLastError() == ERROR_IO_PENDING) {
    pipe.pending = true;
  } else {
    pipe.ended = true;
  }
}

// Takes the bytes of a finished read and starts the next one. A failed read is the pipe's end.
void TakeRead(CapturePipe& pipe, std::string& capture, bool wait) {
  DWORD read = 0;
  BOOL ok = GetOverlappedResult(pipe.read_end, &pipe.overlapped, &read, wait);
  if (!ok && GetLastError() == ERROR_IO_INCOMPLETE) return;
  pipe.pending = false;
  if (!ok) {
    pipe.ended = true;
    return;
  }
  capture.append(pipe.block, read);
  StartRead(pipe);
}

// Takes what is left in the pipe until it ends or the drain time is over, then abandons the read.
void Drain(CapturePipe& pipe, std::string& capture) {
  ULONGLONG deadline = GetTickCount64() + kDrainMs;
  while (pipe.pending) {
    ULONGLONG now = GetTickCount64();
    if (now >= deadline || WaitForSingleObject(pipe.overlapped.hEvent, static_cast<DWORD>(deadline - now)) != WAIT_OBJECT_0) {
      break;
    }
    TakeRead(pipe, capture, false);
  }
  if (!pipe.pending) return;
  CancelIoEx(pipe.read_end, &pipe.overlapped);
  // The read may have finished before the cancel took; its bytes are kept. No new read is started.
  pipe.ended = true;
  DWORD read = 0;
  if (GetOverlappedResult(pipe.read_end, &pipe.overlapped, &read, TRUE)) capture.append(pipe.block, read);
  pipe.pending = false;
}

void EndTree(HANDLE job, HANDLE process) {
  if (!job || !TerminateJobObject(job, 1)) TerminateProcess(process, 1);
}

// Waits for the child while taking its output. A cancel ends the child and everything it started.
void WaitForChild(HANDLE process, HANDLE job, std::atomic<bool>* cancel, CapturePipe* pipe, std::string* capture) {
  for (;;) {
    HANDLE handles[2] = {process, pipe ? pipe->overlapped.hEvent : nullptr};
    DWORD count = pipe && pipe->pending ? 2 : 1;
    DWORD woken = WaitForMultipleObjects(count, handles, FALSE, kPollMs);
    if (woken == WAIT_OBJECT_0) return;
    if (woken == WAIT_OBJECT_0 + 1) TakeRead(*pipe, *capture, false);
    if (cancel && cancel->load()) {
      EndTree(job, process);
      WaitForSingleObject(process, kKillGraceMs);
      return;
    }
  }
}

// The attributes a child is made with: the one handle it inherits, and the job it is made in.
struct ChildAttributes {
  std::vector<char> storage;
  HANDLE output = nullptr;
  HANDLE job = nullptr;
  bool ready = false;

  ~ChildAttributes() {
    if (ready) DeleteProcThreadAttributeList(List());
  }
  LPPROC_THREAD_ATTRIBUTE_LIST List() { return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data()); }
};

// False when no list could be made for the handle; a system without job lists still gets the handle list.
bool PrepareAttributes(ChildAttributes& attributes, HANDLE output, HANDLE job) {
  DWORD count = (output ? 1 : 0) + (job ? 1 : 0);
  if (count == 0) return false;
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, count, 0, &size);
  attributes.storage.resize(size);
  if (!InitializeProcThreadAttributeList(attributes.List(), count, 0, &size)) return false;
  attributes.ready = true;
  if (output) {
    attributes.output = output;
    if (!UpdateProcThreadAttribute(attributes.List(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &attributes.output,
                                   sizeof(HANDLE), nullptr, nullptr)) {
      return false;
    }
  }
  if (job && UpdateProcThreadAttribute(attributes.List(), 0, PROC_THREAD_ATTRIBUTE_JOB_LIST, &job, sizeof(HANDLE),
                                       nullptr, nullptr)) {
    attributes.job = job;
  }
  return true;
}

// Makes the child suspended, inheriting `start.output` and no other handle of ours whatever other
// threads have open at the time, and inside `job` when the system allows it.
bool CreateChild(const ChildStart& start, HANDLE job, bool& in_job, PROCESS_INFORMATION& process) {
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(startup);
  if (start.output) {
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdOutput = start.output;
    startup.StartupInfo.hStdError = start.output;
  }
  if (start.show_window >= 0) {
    startup.StartupInfo.dwFlags |= STARTF_USESHOWWINDOW;
    startup.StartupInfo.wShowWindow = static_cast<WORD>(start.show_window);
  }
  DWORD flags = start.creation_flags | CREATE_SUSPENDED;
  ChildAttributes attributes;
  if (PrepareAttributes(attributes, start.output, job)) {
    startup.lpAttributeList = attributes.List();
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  } else if (start.output) {
    return false;
  }
  in_job = attributes.job != nullptr;
  std::vector<wchar_t> line(start.command_line.begin(), start.command_line.end());
  line.push_back(L'\0');
  return CreateProcessW(start.program.empty() ? nullptr : start.program.c_str(), line.data(), nullptr, nullptr,
                        start.output != nullptr, flags, const_cast<wchar_t*>(start.environment),
                        start.working_folder.empty() ? nullptr : start.working_folder.c_str(), &startup.StartupInfo,
                        &process);
}

// A child that dies while the system is still starting it comes back as this error; the same start
// then works at the next try.
constexpr int kStartAttempts = 3;
constexpr DWORD kStartRetryMs = 100;

bool IsPassingStartError(DWORD error) {
  return error == ERROR_INTERNAL_ERROR;
}

std::atomic<int> FailedStartsLeft{0};
std::atomic<uint32_t> FailedStartError{0};

bool TakeFailedStart(uint32_t& error) {
  int left = FailedStartsLeft.load();
  while (left > 0 && !FailedStartsLeft.compare_exchange_weak(left, left - 1)) {
  }
  if (left <= 0) return false;
  error = FailedStartError.load();
  return true;
}

std::string FailedStartText(const std::wstring& command_line, DWORD error) {
  return Format("could not start %s (error %lu: %s)", WideToUtf8(command_line).c_str(), static_cast<unsigned long>(error),
                ErrorText(error).c_str());
}

void LogFailedStart(const std::wstring& command_line, DWORD error) {
  LogLine(FailedStartText(command_line, error));
}

}  // namespace

void SetQuietErrorMode() {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
}

void FailNextStarts(int count, uint32_t error) {
  FailedStartError = error;
  FailedStartsLeft = count;
}

bool StartInKillJob(const ChildStart& start, StartedChild& child, uint32_t& error) {
  HANDLE job = CreateKillJob();
  PROCESS_INFORMATION process{};
  bool in_job = false;
  for (int attempt = 1;; ++attempt) {
    if (TakeFailedStart(error)) {
      SetLastError(error);
    } else if (CreateChild(start, job, in_job, process)) {
      break;
    }
    error = GetLastError();
    if (attempt == kStartAttempts || !IsPassingStartError(error)) {
      if (job) CloseHandle(job);
      return false;
    }
    LogLine(FailedStartText(start.command_line, error) + "; trying again");
    Sleep(kStartRetryMs);
  }
  // Some systems leave the class of a suspended child at normal; setting it again is harmless.
  if (DWORD priority = start.creation_flags & kPriorityClasses) SetPriorityClass(process.hProcess, priority);
  if (job && !in_job && !AssignProcessToJobObject(job, process.hProcess)) {
    CloseHandle(job);
    job = nullptr;
  }
  ResumeThread(process.hThread);
  CloseHandle(process.hThread);
  child.process = process.hProcess;
  child.job = job;
  return true;
}

int32_t RunProcess(const std::wstring& command_line, const wchar_t* environment, const std::filesystem::path& log_file,
                   uint32_t creation_flags, std::atomic<bool>* cancel, std::string* capture,
                   const std::filesystem::path& working_folder) {
  CapturePipe pipe;
  HANDLE output = nullptr;
  if (capture) {
    if (!CreateCapturePipe(pipe, output)) {
      LogFailedStart(command_line, GetLastError());
      if (output && output != INVALID_HANDLE_VALUE) CloseHandle(output);
      ClosePipe(pipe);
      return -1;
    }
  } else if (!log_file.empty()) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    output = CreateFileW(log_file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  bool has_output = output && output != INVALID_HANDLE_VALUE;

  ChildStart start{command_line, {}, environment, working_folder, creation_flags | CREATE_NO_WINDOW};
  if (environment) start.creation_flags |= CREATE_UNICODE_ENVIRONMENT;
  if (has_output) start.output = output;
  StartedChild child;
  uint32_t error = 0;
  bool started = StartInKillJob(start, child, error);
  if (!started) {
    std::string text = FailedStartText(command_line, error);
    LogLine(text);
    // The child's own log is where a failed step sends the player, so the reason goes there too.
    if (has_output && !capture) {
      std::string line = text + "\r\n";
      DWORD written = 0;
      WriteFile(output, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    }
  }

  // Our copy of the child's output end goes at once, so the pipe ends when the child's copies close.
  if (has_output) CloseHandle(output);
  if (!started) {
    ClosePipe(pipe);
    return -1;
  }
  if (capture) StartRead(pipe);
  WaitForChild(child.process, child.job, cancel, capture ? &pipe : nullptr, capture);
  // Whatever the child left running goes with it; it cannot hold the call open through the pipe.
  if (child.job) TerminateJobObject(child.job, 1);
  if (capture) Drain(pipe, *capture);
  ClosePipe(pipe);

  int32_t code = ExitCodeOf(child.process);
  CloseHandle(child.process);
  if (child.job) CloseHandle(child.job);
  return code;
}

int32_t RunSystemTool(const std::wstring& tool, const std::wstring& arguments,
                      const std::filesystem::path& working_folder, const std::function<void()>& poll,
                      std::atomic<bool>* cancel) {
  std::filesystem::path exe = SystemToolPath(tool);
  ChildStart start{Quote(exe.wstring()) + L" " + arguments, exe, nullptr, working_folder, CREATE_NO_WINDOW};
  StartedChild child;
  uint32_t error = 0;
  if (!StartInKillJob(start, child, error)) {
    LogFailedStart(start.command_line, error);
    return -1;
  }
  while (WaitForSingleObject(child.process, kPollMs) == WAIT_TIMEOUT) {
    if (poll) poll();
    if (cancel && cancel->load()) {
      TerminateProcess(child.process, 1);
      WaitForSingleObject(child.process, kKillGraceMs);
    }
  }
  int32_t code = ExitCodeOf(child.process);
  CloseHandle(child.process);
  if (child.job) CloseHandle(child.job);
  return code;
}

std::filesystem::path SystemToolPath(const std::wstring& tool) {
  wchar_t folder[260];
  UINT length = GetSystemDirectoryW(folder, 260);
  if (length == 0 || length >= 260) return {};
  return std::filesystem::path(std::wstring(folder, length)) / tool;
}

}  // namespace util
