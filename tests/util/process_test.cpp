#include "util/process.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "lib/system_folder.h"
#include "support/child_path.h"
#include "support/error_mode.h"
#include "support/temp_folder.h"
#include "support/wine_host.h"
#include "util/files.h"
#include "util/text.h"

namespace {

std::string Capture(const std::wstring& command, const wchar_t* environment = nullptr, uint32_t flags = NORMAL_PRIORITY_CLASS,
                    const std::filesystem::path& working_folder = {}, int32_t* code = nullptr) {
  std::string output;
  int32_t result = util::RunProcess(command, environment, {}, flags, nullptr, &output, working_folder);
  if (code) *code = result;
  return output;
}

// True when the process is gone, or ends within a short grace period.
bool ProcessGone(DWORD pid) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (!process) return true;
  bool gone = WaitForSingleObject(process, 3000) == WAIT_OBJECT_0;
  CloseHandle(process);
  return gone;
}

DWORD ReadPid(const std::filesystem::path& file) {
  for (int i = 0; i < 100 && util::ReadFileText(file).empty(); ++i) Sleep(50);
  return static_cast<DWORD>(std::strtoul(util::ReadFileText(file).c_str(), nullptr, 10));
}

TEST(ProcessTest, ExitCodeIsReturned) {
  EXPECT_EQ(util::RunProcess(TestChildCommand(L"exit 0")), 0);
  EXPECT_EQ(util::RunProcess(TestChildCommand(L"exit 42")), 42);
}

TEST(ProcessTest, MissingProgramGivesMinusOneAndItsLogSaysWhy) {
  TempFolder temp;
  std::filesystem::path log = temp.path / L"tool.log";
  std::wstring missing = util::Quote((temp.path / L"no such program.exe").wstring());
  EXPECT_EQ(util::RunProcess(missing + L" --version", nullptr, log), -1);
  std::string text = util::ReadFileText(log);
  EXPECT_NE(text.find("could not start " + util::WideToUtf8(missing) + " --version (error 2: "), std::string::npos)
      << text;
  std::string output = "kept";
  EXPECT_EQ(util::RunProcess(missing, nullptr, {}, NORMAL_PRIORITY_CLASS, nullptr, &output), -1);
  EXPECT_EQ(output, "kept");
}

struct FailedStartCase {
  int failures;
  uint32_t error;
  int32_t result;
};

// A child that dies while the system is still making it is started again, up to three tries in all;
// any other start failure ends the call at once.
TEST(ProcessTest, AStartTheSystemEndsWithAnInternalErrorIsTriedAgain) {
  const FailedStartCase kCases[] = {
      {2, ERROR_INTERNAL_ERROR, 42},
      {3, ERROR_INTERNAL_ERROR, -1},
      {1, ERROR_ACCESS_DENIED, -1},
  };
  for (const FailedStartCase& c : kCases) {
    util::FailNextStarts(c.failures, c.error);
    EXPECT_EQ(util::RunProcess(TestChildCommand(L"exit 42")), c.result) << c.failures << " x error " << c.error;
  }
  util::FailNextStarts(0, 0);
}

TEST(ProcessTest, OneMebibyteOfCapturedOutputArrivesWholeAndInOrder) {
  constexpr long kBytes = 1024 * 1024;
  int32_t code = -2;
  std::string output = Capture(TestChildCommand(L"print-bytes " + std::to_wstring(kBytes)), nullptr,
                               NORMAL_PRIORITY_CLASS, {}, &code);
  EXPECT_EQ(code, 0);
  ASSERT_EQ(output.size(), static_cast<size_t>(kBytes));
  for (long offset = 0; offset < kBytes; offset += 16) {
    ASSERT_EQ(output.compare(offset, 16, util::Format("%015ld\n", offset)), 0) << "at " << offset;
  }
}

TEST(ProcessTest, LogFileModeAppendsTheOutput) {
  TempFolder temp;
  std::filesystem::path log = temp.path / L"step.log";
  ASSERT_TRUE(util::WriteFileText(log, "earlier\n"));
  EXPECT_EQ(util::RunProcess(TestChildCommand(L"print-bytes 32"), nullptr, log), 0);
  EXPECT_EQ(util::ReadFileText(log), "earlier\n000000000000000\n000000000000016\n");
}

TEST(ProcessTest, CancelEndsTheChildAndEverythingItStarted) {
  TempFolder temp;
  std::filesystem::path pid_file = temp.path / L"grandchild.pid";
  std::atomic<bool> cancel{false};
  std::thread stopper([&] {
    ReadPid(pid_file);
    cancel = true;
  });
  auto start = std::chrono::steady_clock::now();
  int32_t code = util::RunProcess(TestChildCommand(L"spawn-grandchild " + util::Quote(pid_file.wstring()) + L" 60000"),
                                  nullptr, temp.path / L"child.log", BELOW_NORMAL_PRIORITY_CLASS, &cancel);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  stopper.join();
  EXPECT_EQ(code, 1);
  // The child would sleep for a minute; the run must end long before that.
  EXPECT_LT(seconds, 15.0);
  std::printf("cancelled run took %.2f s in all\n", seconds);
  DWORD grandchild = ReadPid(pid_file);
  ASSERT_NE(grandchild, 0u);
  EXPECT_TRUE(ProcessGone(grandchild));
}

TEST(ProcessTest, ChildrenLeftBehindEndWithTheRun) {
  TempFolder temp;
  std::filesystem::path pid_file = temp.path / L"grandchild.pid";
  EXPECT_EQ(util::RunProcess(TestChildCommand(L"spawn-grandchild " + util::Quote(pid_file.wstring()) + L" 0")), 0);
  DWORD grandchild = ReadPid(pid_file);
  ASSERT_NE(grandchild, 0u);
  EXPECT_TRUE(ProcessGone(grandchild));
}

// A helper the child leaves running with the child's output, as vcvars64.bat's helpers or Wine's
// desktop process do, must not hold a captured run open.
TEST(ProcessTest, ACapturedRunEndsWithTheChildThoughAHelperHoldsItsOutput) {
  TempFolder temp;
  std::filesystem::path pid_file = temp.path / L"holder.pid";
  int32_t code = -2;
  auto start = std::chrono::steady_clock::now();
  std::string output = Capture(TestChildCommand(L"spawn-holder " + util::Quote(pid_file.wstring())), nullptr,
                               NORMAL_PRIORITY_CLASS, {}, &code);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("a captured run whose helper holds the output took %.2f s\n", seconds);
  EXPECT_EQ(code, 7);
  // Waiting for the helper to let go would have captured its line, a minute later.
  EXPECT_EQ(output, "the child is done\n");
  DWORD holder = ReadPid(pid_file);
  ASSERT_NE(holder, 0u);
  EXPECT_TRUE(ProcessGone(holder));
}

// Starts `command` the plain way, inheriting every inheritable handle of this process.
int32_t RunInheritingEverything(const std::wstring& command) {
  std::wstring line = command;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                      &process)) {
    return -1;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int32_t>(code);
}

// Another worker's open log or pipe must not leak into a child, where it would outlive its owner.
TEST(ProcessTest, AChildInheritsItsOutputAndNoOtherHandle) {
  TempFolder temp;
  SECURITY_ATTRIBUTES inheritable{sizeof(inheritable), nullptr, TRUE};
  HANDLE stray = CreateFileW((temp.path / L"stray.txt").c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(stray, INVALID_HANDLE_VALUE);
  std::filesystem::path answer = temp.path / L"answer.txt";
  std::string value = util::Format("%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(stray)));
  std::wstring probe =
      TestChildCommand(L"handle-path " + util::Utf8ToWide(value) + L" " + util::Quote(answer.wstring()));
  // The probe does find an inherited handle.
  ASSERT_EQ(RunInheritingEverything(probe), 0);
  EXPECT_NE(util::ReadFileText(answer).find("stray.txt"), std::string::npos) << util::ReadFileText(answer);

  std::string output;
  EXPECT_EQ(util::RunProcess(probe, nullptr, temp.path / L"probe.log"), 0);
  EXPECT_EQ(util::ReadFileText(answer).find("stray.txt"), std::string::npos) << "log mode";
  EXPECT_EQ(util::RunProcess(probe, nullptr, {}, NORMAL_PRIORITY_CLASS, nullptr, &output), 0);
  EXPECT_EQ(util::ReadFileText(answer).find("stray.txt"), std::string::npos) << "capture mode";
  CloseHandle(stray);
}

TEST(ProcessTest, EnvironmentBlockIsAllTheChildSees) {
  SetEnvironmentVariableW(L"KVR_TEST_PARENT_ONLY", L"parent");
  std::wstring block = std::wstring(L"KVR_TEST_A=alpha \u00e9") + L'\0' + L"Path=C:\\tools" + L'\0' +
                       L"SystemRoot=C:\\windows" + L'\0' + L'\0';
  std::string output = Capture(TestChildCommand(L"env"), block.c_str());
  EXPECT_NE(output.find("KVR_TEST_A=alpha \xC3\xA9\n"), std::string::npos) << output;
  EXPECT_NE(output.find("Path=C:\\tools\n"), std::string::npos) << output;
  EXPECT_EQ(output.find("KVR_TEST_PARENT_ONLY"), std::string::npos) << output;

  std::string inherited = Capture(TestChildCommand(L"env"));
  EXPECT_NE(inherited.find("KVR_TEST_PARENT_ONLY=parent\n"), std::string::npos);
}

TEST(ProcessTest, WorkingFolderIsTheChildsCurrentFolder) {
  TempFolder temp;
  std::filesystem::path folder = temp.path / L"work \u00e9";
  std::filesystem::create_directories(folder);
  EXPECT_EQ(Capture(TestChildCommand(L"cwd"), nullptr, NORMAL_PRIORITY_CLASS, folder), util::WideToUtf8(folder.wstring()));
  EXPECT_EQ(Capture(TestChildCommand(L"cwd")), util::WideToUtf8(std::filesystem::current_path().wstring()));
}

TEST(ProcessTest, ChildRunsAtThePriorityClassGiven) {
  EXPECT_EQ(Capture(TestChildCommand(L"priority"), nullptr, BELOW_NORMAL_PRIORITY_CLASS), "4000");
  EXPECT_EQ(Capture(TestChildCommand(L"priority"), nullptr, NORMAL_PRIORITY_CLASS), "20");
}

// What KVRSetup.exe runs with: no system dialog for a drive without a medium, and none for a crash.
TEST(ProcessTest, TheQuietErrorModeTurnsOffTheDriveAndCrashDialogs) {
  QuietErrorMode quiet;
  EXPECT_EQ(GetErrorMode() & kQuietErrorBits, kQuietErrorBits) << std::hex << GetErrorMode();
}

// Every tool we start inherits the quiet mode; only a child started with the default mode, as the game
// is, keeps its crash reporting.
TEST(ProcessTest, AChildInheritsTheQuietErrorModeUnlessStartedWithTheDefaultOne) {
  TempFolder temp;
  QuietErrorMode quiet;
  if (!quiet.ReachesAPlainChild(temp.path)) {
    GTEST_SKIP() << "this system gives no child its parent's error mode (Wine keeps each process's own); "
                    "only Windows shows which mode reaches our children";
  }
  std::filesystem::path answer = temp.path / L"mode.txt";
  std::wstring probe = TestChildCommand(L"error-mode " + util::Quote(answer.wstring()));
  ASSERT_EQ(util::RunProcess(probe, nullptr, temp.path / L"probe.log"), 0);
  EXPECT_EQ(ChildErrorMode(answer) & kQuietErrorBits, kQuietErrorBits) << "log mode: " << util::ReadFileText(answer);
  std::string output;
  ASSERT_EQ(util::RunProcess(probe, nullptr, {}, NORMAL_PRIORITY_CLASS, nullptr, &output), 0);
  EXPECT_EQ(ChildErrorMode(answer) & kQuietErrorBits, kQuietErrorBits) << "capture mode: " << util::ReadFileText(answer);

  ASSERT_EQ(util::RunProcess(probe, nullptr, {}, NORMAL_PRIORITY_CLASS | CREATE_DEFAULT_ERROR_MODE), 0);
  EXPECT_EQ(ChildErrorMode(answer) & SEM_NOGPFAULTERRORBOX, 0u) << "default mode: " << util::ReadFileText(answer);
}

// A crashing tool hands back its exception code at once, instead of holding the build in a crash
// dialog. Wine starts its debugger on a crash whatever the error mode; the test prefix turns that
// debugger's dialog off (build/wine-boot), so under Wine this holds RunProcess to handing back the
// code, and the test above is what shows the mode reaching a child, on Windows.
TEST(ProcessTest, ACrashingChildEndsAtOnceWithItsExceptionCode) {
  QuietErrorMode quiet;
  std::atomic<bool> cancel{false};
  std::string output;
  std::promise<int32_t> result;
  std::future<int32_t> code = result.get_future();
  std::thread run([&] {
    result.set_value(util::RunProcess(TestChildCommand(L"crash"), nullptr, {}, NORMAL_PRIORITY_CLASS, &cancel, &output));
  });
  // Only keeps a dialog from holding the test for ever: the cancel ends the child and whatever it started.
  bool returned = code.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  cancel = true;
  run.join();
  EXPECT_TRUE(returned) << "the crashed child was still waiting after a minute; its output:\n" << output;
  EXPECT_EQ(code.get(), static_cast<int32_t>(EXCEPTION_ACCESS_VIOLATION)) << output;
}

TEST(ProcessTest, SystemToolPathIsInTheSystemFolder) {
  wchar_t system[260];
  UINT length = GetSystemDirectoryW(system, 260);
  EXPECT_EQ(util::SystemToolPath(L"curl.exe"), std::filesystem::path(std::wstring(system, length)) / L"curl.exe");
}

TEST(ProcessTest, SystemToolIsTakenFromTheSystemFolderNotThePath) {
  SKIP_UNLESS_WINE(testbed::kSystemFolderIsWindows);
  TempFolder temp;
  const std::wstring tool = L"kvr_probe_tool.exe";
  std::filesystem::path system_copy = util::SystemToolPath(tool);
  std::filesystem::path decoy_folder = temp.path / L"decoy";
  std::filesystem::create_directories(decoy_folder);
  std::filesystem::copy_file(TestChildPath(), system_copy, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::copy_file(TestChildPath(), decoy_folder / tool);
  std::wstring old_path(32767, L'\0');
  old_path.resize(GetEnvironmentVariableW(L"PATH", old_path.data(), 32767));
  SetEnvironmentVariableW(L"PATH", (decoy_folder.wstring() + L";" + old_path).c_str());

  std::filesystem::path answer = temp.path / L"who.txt";
  int polls = 0;
  int32_t code = util::RunSystemTool(tool, L"whoami " + util::Quote(answer.wstring()), {}, [&] { ++polls; });
  int32_t slow = util::RunSystemTool(tool, L"sleep 700", temp.path, [&] { ++polls; });
  SetEnvironmentVariableW(L"PATH", old_path.c_str());
  std::filesystem::remove(system_copy);

  EXPECT_EQ(code, 0);
  EXPECT_EQ(slow, 0);
  EXPECT_GE(polls, 2);
  EXPECT_EQ(util::AsciiLower(util::ReadFileText(answer)), util::AsciiLower(util::WideToUtf8(system_copy.wstring())));
  EXPECT_EQ(util::RunSystemTool(L"kvr_no_such_tool.exe", L""), -1);
}

TEST(ProcessTest, ASystemToolWhoseStartEndsWithAnInternalErrorIsTriedAgain) {
  SKIP_UNLESS_WINE(testbed::kSystemFolderIsWindows);
  const std::wstring tool = L"kvr_probe_retry.exe";
  std::filesystem::path system_copy = util::SystemToolPath(tool);
  std::filesystem::copy_file(TestChildPath(), system_copy, std::filesystem::copy_options::overwrite_existing);
  util::FailNextStarts(2, ERROR_INTERNAL_ERROR);
  int32_t retried = util::RunSystemTool(tool, L"exit 42");
  util::FailNextStarts(1, ERROR_ACCESS_DENIED);
  int32_t refused = util::RunSystemTool(tool, L"exit 42");
  util::FailNextStarts(0, 0);
  std::filesystem::remove(system_copy);
  EXPECT_EQ(retried, 42);
  EXPECT_EQ(refused, -1);
}

TEST(ProcessTest, ACancelledSystemToolIsEnded) {
  SKIP_UNLESS_WINE(testbed::kSystemFolderIsWindows);
  const std::wstring tool = L"kvr_probe_cancel.exe";
  std::filesystem::path system_copy = util::SystemToolPath(tool);
  std::filesystem::copy_file(TestChildPath(), system_copy, std::filesystem::copy_options::overwrite_existing);
  std::atomic<bool> cancel{false};
  int polls = 0;
  int32_t code = util::RunSystemTool(tool, L"sleep 60000", {}, [&] { cancel = ++polls >= 2; }, &cancel);
  std::filesystem::remove(system_copy);
  EXPECT_EQ(code, 1) << "a tool that sleeps to its end exits with 0";
}

}  // namespace
