// Closing the window: every worker is told to stop and none keeps the process, whatever it waits on.

#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "lib/system_curl.h"
#include "lib/system_folder.h"
#include "support/child_path.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "support/wine_host.h"
#include "toolchain/toolchain_world.h"
#include "update/download.h"
#include "util/env.h"
#include "util/files.h"
#include "util/process.h"
#include "util/text.h"
#include "window_run.h"
#include "wizard/app.h"
#include "wizard/closing.h"
#include "wizard/setup_page.h"
#include "wizard/space_check.h"

namespace {

namespace fs = std::filesystem;

constexpr char kPackageUrl[] = "https://github.com/kvrsetup/kvrsetup/releases/download/V9.0.0/KVRSetup-9.0.0.zip";

// Polls `done` every 20 ms for up to `seconds`; true once it held.
template <typename Done>
bool WaitFor(Done done, int seconds = 60) {
  for (int i = 0; i < seconds * 50; ++i) {
    if (done()) return true;
    Sleep(20);
  }
  return done();
}

// Ends every running program of this name whose file lies below `folder`; true when one was running.
bool EndProgramsBelow(const wchar_t* name, const fs::path& folder) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return false;
  bool found = false;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (_wcsicmp(entry.szExeFile, name) != 0) continue;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE, FALSE,
                                 entry.th32ProcessID);
    if (!process) continue;
    wchar_t image[1024];
    DWORD size = 1024;
    if (QueryFullProcessImageNameW(process, 0, image, &size) && util::IsAtOrBelow(image, folder)) {
      found = true;
      TerminateProcess(process, 1);
      WaitForSingleObject(process, 5000);
    }
    CloseHandle(process);
  }
  CloseHandle(snapshot);
  return found;
}

// A download whose connection stays open and silent, for longer than any test runs.
struct StalledPackage {
  TempFolder temp;
  ScopedEnv routes{L"KVRTB_CURL_ROUTES", (temp.path / L"routes.txt").wstring()};
  ScopedEnv slow_clock{L"KVRTB_CURL_SECOND_MS", L"100000"};

  StalledPackage() {
    EXPECT_EQ(testbed::InstallCurl(), "");
    EXPECT_TRUE(util::WriteFileText(temp.path / L"package.zip", std::string(300000, 'z')));
    EXPECT_TRUE(util::WriteFileText(
        temp.path / L"routes.txt",
        std::string(kPackageUrl) + " stall 1000 " + util::WideToUtf8((temp.path / L"package.zip").wstring()) + "\n"));
  }

  fs::path Part() const { return update::PackagesFolder() / L"V9.0.0.zip.part"; }
  fs::path Zip() const { return update::PackagesFolder() / L"V9.0.0.zip"; }
};

void StartDownload(update::UpdateState& state) {
  state.release.tag_name = "V9.0.0";
  state.release.download_url = kPackageUrl;
  state.release.size = 300000;
  state.release.digest = "sha256:" + std::string(64, '0');
  state.status = update::UpdateStatus::Available;
  update::StartUpdateDownload(state, {});
}

// The tools fix, the update download and the space check all wait on something slow when the window
// closes: Microsoft's installer for ten minutes, a connection that never sends, a folder being walked.
TEST(ClosingTest, EveryWorkerEndsWhenTheWindowCloses) {
  SKIP_UNLESS_WINE(testbed::kSystemFolderIsWindows);
  ToolchainWorld world;
  SKIP_UNLESS_SETUP_CAN_START(world);
  StalledPackage download;
  testbed::VisualStudioSetup setup{true, {Instance(L"18\\Community", "Microsoft.VisualStudio.Product.Community", "18.0.1")}};
  setup.instances[0].clang = false;
  world.LayOut(setup);
  ScopedEnv long_install(L"KVRTB_VS_INSTALLER_SLEEP_MS", L"600000");
  fs::path walked = download.temp.path / L"walked";
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(util::WriteFileText(walked / util::Utf8ToWide(util::Format("d%d\\f.bin", i)), "x"));
  }

  // Left to the process's end should a worker never stop: the joiner that still waits uses it.
  auto* owned = new wizard::App;
  wizard::App& app = *owned;
  app.tools = toolchain::DiscoverTools(0);
  app.tools_checked = true;
  app.tools_busy = true;  // as the fix button leaves it
  wizard::FixToolsNow(app);
  StartDownload(app.update);
  wizard::UpdateSpaceCheck(app.space, {walked, download.temp.path, 0}, true);
  ASSERT_TRUE(WaitFor([&] { return !world.InstallerLog().empty(); })) << "Microsoft's installer never started";
  ASSERT_TRUE(WaitFor([&] { return fs::exists(download.Part()); })) << "the download never started";

  bool ended = wizard::JoinWorkersWithin(app, 60000);
  bool installer_went_on = EndProgramsBelow(L"setup.exe", world.program_files_x86);
  std::unique_ptr<wizard::App> kept(ended ? owned : nullptr);
  ASSERT_TRUE(ended) << "a worker was still waiting a minute after the window closed";
  EXPECT_TRUE(installer_went_on) << "Microsoft's installer is the user's: closing our window must not end it";
  EXPECT_FALSE(app.tools_busy);
  EXPECT_FALSE(app.space.busy);
  EXPECT_EQ(app.update.status, update::UpdateStatus::Failed);
  EXPECT_EQ(app.update.error, "the update was stopped");
  EXPECT_FALSE(fs::exists(download.Zip())) << "a stopped download left more than its part";
}

// The top-level window of `process`, once it shows; null when it never did.
HWND VisibleWindowOf(DWORD process) {
  struct Search {
    DWORD process;
    HWND found;
  } search{process, nullptr};
  WaitFor([&] {
    EnumWindows(
        [](HWND hwnd, LPARAM data) -> BOOL {
          auto* s = reinterpret_cast<Search*>(data);
          DWORD owner = 0;
          GetWindowThreadProcessId(hwnd, &owner);
          if (owner == s->process && IsWindowVisible(hwnd)) s->found = hwnd;
          return s->found == nullptr;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found != nullptr;
  }, 120);
  return search.found;
}

double MillisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The real program, closed by its close box while tools discovery waits on a vswhere.exe that takes
// ten minutes to answer, and while the game-copy search and the space check run.
TEST(ClosingTest, TheProgramEndsWhenClosedDuringASlowDiscovery) {
  TempFolder temp;
  testbed::World world = testbed::BuildWorld(testbed::BuildableWorldOptions(), temp.path / L"pc");
  ASSERT_EQ(world.error, "");
  fs::path vswhere_log = temp.path / L"vswhere.log";
  world.environment.push_back({L"KVRTB_VSWHERE_SLEEP_MS", L"600000"});
  world.environment.push_back({L"KVRTB_VSWHERE_LOG", vswhere_log.wstring()});
  std::wstring block = testbed::WorldEnvironmentBlock(world);
  util::StartedChild child;
  uint32_t error = 0;
  util::ChildStart start{util::Quote(world.setup_exe.wstring()), {}, block.c_str(), {}, CREATE_UNICODE_ENVIRONMENT};
  ASSERT_TRUE(util::StartInKillJob(start, child, error)) << error;

  HWND window = VisibleWindowOf(GetProcessId(child.process));
  bool waiting = WaitFor([&] { return !util::ReadFileText(vswhere_log).empty(); }, 120);
  auto closed_at = std::chrono::steady_clock::now();
  if (window) PostMessageW(window, WM_CLOSE, 0, 0);
  double hidden_ms = -1;
  WaitFor([&] {
    if (hidden_ms < 0 && (!IsWindow(window) || !IsWindowVisible(window))) hidden_ms = MillisecondsSince(closed_at);
    return WaitForSingleObject(child.process, 0) == WAIT_OBJECT_0;
  }, 120);
  double ended_ms = MillisecondsSince(closed_at);
  bool ended = WaitForSingleObject(child.process, 0) == WAIT_OBJECT_0;
  DWORD code = 1;
  GetExitCodeProcess(child.process, &code);
  CloseHandle(child.process);
  if (child.job) CloseHandle(child.job);  // ends whatever is left

  ASSERT_NE(window, nullptr) << "the window never showed";
  ASSERT_TRUE(waiting) << "vswhere.exe never started";
  ASSERT_TRUE(ended) << "the program was still running two minutes after its window was closed";
  EXPECT_EQ(code, 0u);
  std::printf("closed during a slow discovery: hidden after %.0f ms, ended after %.0f ms\n", hidden_ms, ended_ms);
  std::string log = util::ReadFileText(world.sandbox / L"local" / L"setup.log");
  EXPECT_NE(log.find("window closed: the player closed the window"), std::string::npos) << log;
}

// A worker that never notices its stop (a read of a drive that no longer answers) does not keep the
// process: past the bound it ends, and says so in the setup log. A short bound stands for the real one.
TEST(ClosingTest, AWorkerThatNeverEndsDoesNotKeepTheProcess) {
  TempFolder temp;
  fs::path log = temp.path / L"setup.log";
  std::atomic<bool> returned{false};
  std::atomic<bool> hung{false};
  std::thread guard([&] {
    for (int tenth = 0; tenth < 600 && !returned; ++tenth) Sleep(100);
    hung = !returned;
  });
  int32_t code = util::RunProcess(TestChildCommand(L"stuck-worker " + util::Quote(log.wstring()) + L" 300"), nullptr,
                                  {}, NORMAL_PRIORITY_CLASS, &hung);
  returned = true;
  guard.join();
  ASSERT_FALSE(hung) << "the process was still running a minute later";
  EXPECT_EQ(code, 4) << "a build cut off by the close did not end well";
  EXPECT_NE(util::ReadFileText(log).find("workers still running 300 ms after the window closed"), std::string::npos)
      << util::ReadFileText(log);
}

}  // namespace
