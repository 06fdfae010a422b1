#include "toolchain/tools_installer.h"

#include <windows.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>

#include "lib/system_curl.h"
#include "lib/system_folder.h"
#include "support/hang_guard.h"
#include "support/wine_host.h"
#include "toolchain/build_environment.h"
#include "toolchain/held_file.h"
#include "toolchain/installer_signature.h"
#include "toolchain_world.h"
#include "util/log.h"
#include "util/process.h"
#include "util/text.h"

namespace {

using toolchain::ToolsFix;

constexpr char kBuildTools[] = "Microsoft.VisualStudio.Product.BuildTools";
constexpr char kDownloadFailed[] =
    "Could not download Microsoft's Build Tools installer. Check the internet connection, or install "
    "\"Build Tools for Visual Studio 2026\" from visualstudio.microsoft.com.";
constexpr char kNotMicrosofts[] =
    "The downloaded Build Tools installer is not signed by Microsoft, so it was deleted. Try again, or install "
    "\"Build Tools for Visual Studio 2026\" from visualstudio.microsoft.com.";
constexpr char kSetupNotMicrosofts[] = "Visual Studio's setup.exe is not signed by Microsoft, so it was not started.";
constexpr char kStopped[] = "The C++ tools fix was stopped.";
constexpr char kStallLimits[] = "--connect-timeout 30 --speed-limit 1000 --speed-time 60";
constexpr char kClang[] =
    " --add Microsoft.VisualStudio.Component.VC.Llvm.Clang --add Microsoft.VisualStudio.Component.VC.Llvm.ClangToolset";

// The setup's per-user files go to a folder of this run, set before anything asks for it.
const bool kSandboxed = [] {
  std::filesystem::path sandbox = std::filesystem::temp_directory_path() / L"kvr_tests" /
                                  (L"toolchain_sandbox_" + std::to_wstring(GetCurrentProcessId()));
  return SetEnvironmentVariableW(L"KVR_SETUP_SANDBOX", sandbox.c_str()) != 0;
}();

std::filesystem::path Bootstrapper() {
  return util::DataFolder() / L"tools" / L"vs_buildtools.exe";
}

struct FixRun {
  bool ok = false;
  std::string error;
  std::vector<std::string> statuses;
};

FixRun Fix(const toolchain::ToolsInfo& info, std::atomic<bool>* stop = nullptr) {
  FixRun run;
  run.ok = toolchain::RunToolsFix(info, [&](const std::string& line) { run.statuses.push_back(line); }, run.error, stop);
  return run;
}

uint64_t FileBytes(const std::filesystem::path& file) {
  std::error_code ignored;
  uint64_t size = std::filesystem::file_size(file, ignored);
  return ignored ? 0 : size;
}

// curl.exe in the system folder (Wine only) answering the bootstrapper's address as the routes file says.
struct CurlWorld {
  explicit CurlWorld(const ToolchainWorld& world, const std::string& route)
      : routes_file(world.temp.path / L"routes.txt"), log_file(world.temp.path / L"curl.log") {
    EXPECT_EQ(testbed::InstallCurl(), "");
    EXPECT_TRUE(util::WriteFileText(routes_file, util::WideToUtf8(toolchain::kBuildToolsUrl) + " " + route + "\n"));
  }
  std::filesystem::path routes_file;
  std::filesystem::path log_file;
  ScopedEnv routes{L"KVRTB_CURL_ROUTES", routes_file.wstring()};
  ScopedEnv log{L"KVRTB_CURL_LOG", log_file.wstring()};
};

std::string Serve(const std::filesystem::path& file) {
  return "file " + util::WideToUtf8(file.wstring());
}

std::string ServeBootstrapper() {
  return Serve(SignedInstaller(L"signed.exe"));
}

// The bootstrapper's first 5000 bytes come, then nothing more.
std::string StallBootstrapper() {
  return "stall 5000 " + util::WideToUtf8(SignedInstaller(L"signed.exe").wstring());
}

toolchain::ToolsInfo FixFor(ToolsFix fix, const std::filesystem::path& vs_path = {}, const std::string& product = {}) {
  toolchain::ToolsInfo info;
  info.fix = fix;
  info.vs_path = vs_path;
  info.vs_product_id = product;
  return info;
}

// The fresh install's fix, with a stop that comes from another thread once `ready` holds.
FixRun InstallStoppedWhen(const std::function<bool()>& ready) {
  std::atomic<bool> stop{false};
  StopWhen stopper(stop, ready);
  return Fix(FixFor(ToolsFix::InstallBuildTools), &stop);
}

bool Usable(const toolchain::ToolsInfo& info) {
  return info.cpp_ready && !info.clang_path.empty() && info.problem.empty();
}

TEST(ToolsInstallerTest, WorkloadFollowsTheProduct) {
  std::wstring vc_tools = L" --add Microsoft.VisualStudio.Workload.VCTools --includeRecommended";
  std::wstring desktop = L" --add Microsoft.VisualStudio.Workload.NativeDesktop --includeRecommended";
  EXPECT_EQ(toolchain::WorkloadArguments("BuildTools"), vc_tools);
  EXPECT_EQ(toolchain::WorkloadArguments(kBuildTools), vc_tools);
  EXPECT_EQ(toolchain::WorkloadArguments("Microsoft.VisualStudio.Product.Community"), desktop);
  EXPECT_EQ(toolchain::WorkloadArguments("Build"), desktop);
  EXPECT_EQ(toolchain::WorkloadArguments(""), desktop);
}

TEST(ToolsInstallerTest, NoFixStartsNothing) {
  ToolchainWorld world;
  world.LayOut({true, {}});
  for (int32_t value : {0, 6, -1}) {
    FixRun run = Fix(FixFor(static_cast<ToolsFix>(value), world.Instance(L"18\\BuildTools")));
    EXPECT_TRUE(run.ok);
    EXPECT_EQ(run.error, "");
    EXPECT_TRUE(run.statuses.empty());
  }
  EXPECT_EQ(world.InstallerLog(), "");
}

TEST(ToolsInstallerTest, SetupGetsTheExactCommandLineOfEachFix) {
  struct Row {
    ToolsFix fix;
    std::string product;
    std::string status;
    std::string parameters;  // %s is the instance path
  };
  std::string passive = " --passive --norestart";
  std::vector<Row> rows = {
      {ToolsFix::UpdateVisualStudio, "Microsoft.VisualStudio.Product.Community", "Updating Visual Studio's C++ tools",
       "update --installPath \"%s\"" + passive},
      {ToolsFix::AddCpp, kBuildTools, "Adding the C++ tools to Visual Studio",
       "modify --installPath \"%s\" --add Microsoft.VisualStudio.Workload.VCTools --includeRecommended" +
           std::string(kClang) + passive},
      {ToolsFix::AddCpp, "Microsoft.VisualStudio.Product.Community", "Adding the C++ tools to Visual Studio",
       "modify --installPath \"%s\" --add Microsoft.VisualStudio.Workload.NativeDesktop --includeRecommended" +
           std::string(kClang) + passive},
      {ToolsFix::AddClang, "Microsoft.VisualStudio.Product.Community", "Adding the clang compiler to Visual Studio",
       "modify --installPath \"%s\"" + std::string(kClang) + passive},
      {ToolsFix::RepairVisualStudio, kBuildTools, "Repairing Visual Studio", "repair --installPath \"%s\"" + passive},
  };
  for (const Row& row : rows) {
    ToolchainWorld world;
    SKIP_UNLESS_SETUP_CAN_START(world);
    world.LayOut({true, {Instance(L"18\\My Studio", row.product, "18.0.1")}});
    std::filesystem::path path = world.Instance(L"18\\My Studio");
    FixRun run = Fix(FixFor(row.fix, path, row.product));
    EXPECT_TRUE(run.ok) << run.error;
    EXPECT_EQ(run.statuses, std::vector<std::string>{row.status});
    std::string expected =
        "setup.exe " + util::Format(row.parameters.c_str(), util::WideToUtf8(path.wstring()).c_str()) + "\n";
    EXPECT_EQ(world.InstallerLog(), expected);
  }
}

// A Community without clang, whose installer ends with `installer_exit`.
void LayOutWithoutClang(ToolchainWorld& world, int installer_exit = 0) {
  testbed::VisualStudioSetup setup{true, {Instance(L"18\\Community", "Microsoft.VisualStudio.Product.Community", "18.0.1")}};
  setup.instances[0].clang = false;
  setup.installer_exit = installer_exit;
  world.LayOut(setup);
}

TEST(ToolsInstallerTest, EachDocumentedExitCodeHasASentenceOfItsOwn) {
  struct Row {
    int32_t code;
    std::string sentence;
  };
  std::vector<Row> rows = {
      {0, "Microsoft's installer ended without an error (code 0), but the C++ tools are still missing; let any install "
          "in the Visual Studio Installer finish, then try again."},
      {1602, "Microsoft's installer was cancelled (code 1602); try again when the C++ tools may be installed."},
      {5004, "Microsoft's installer was cancelled (code 5004); try again when the C++ tools may be installed."},
      {1641, "Microsoft's installer finished and is restarting Windows (code 1641); try again once the PC has restarted."},
      {3010, "Microsoft's installer finished, but Windows must restart before the C++ tools can be used (code 3010); "
             "restart the PC, then try again."},
      {5005, "Microsoft's installer did not accept its command line (code 5005); add the C++ tools in the Visual Studio "
             "Installer yourself."},
      {5007, "Microsoft's installer was blocked because this PC does not meet Visual Studio's system requirements (code "
             "5007); they are listed on visualstudio.microsoft.com."},
      {1603, "Microsoft's installer stopped (code 1603); run it again, or open the Visual Studio Installer to finish."},
      {-1, "Microsoft's installer stopped (code -1); run it again, or open the Visual Studio Installer to finish."},
  };
  for (const Row& row : rows) EXPECT_EQ(toolchain::InstallerExitText(row.code), row.sentence) << row.code;
}

// Whatever the code, discovery decides: Microsoft's three successes leave usable tools, and every
// other code leaves them missing with its own sentence.
TEST(ToolsInstallerTest, TheToolsDecideAndTheCodeNamesWhyTheyAreMissing) {
  for (int32_t code : {0, 1641, 3010, 1602, 5004, 5005, 5007, 1603, -1}) {
    SCOPED_TRACE(code);
    ToolchainWorld world;
    SKIP_UNLESS_SETUP_CAN_START(world);
    LayOutWithoutClang(world, code);
    bool success = code == 0 || code == 1641 || code == 3010;
    FixRun run = Fix(toolchain::DiscoverTools(0));
    EXPECT_EQ(run.ok, success);
    EXPECT_EQ(run.error, success ? "" : toolchain::InstallerExitText(code));
    EXPECT_EQ(Usable(toolchain::DiscoverTools(0)), success);
  }
}

// An update that ends with 0 but brings tools still older than the package needs is no success.
TEST(ToolsInstallerTest, ASuccessCodeWithTheToolsStillMissingSaysSo) {
  ToolchainWorld world;
  SKIP_UNLESS_SETUP_CAN_START(world);
  testbed::VisualStudioSetup setup{true, {Instance(L"18\\Community", "Microsoft.VisualStudio.Product.Community", "18.0.1")}};
  setup.instances[0].tools_version = "14.44.35207";
  setup.new_tools_version = "14.46.35100";
  world.LayOut(setup);
  toolchain::ToolsInfo before = toolchain::DiscoverTools(50);
  ASSERT_EQ(before.fix, ToolsFix::UpdateVisualStudio);
  FixRun run = Fix(before);
  EXPECT_FALSE(run.ok);
  EXPECT_EQ(run.error, toolchain::InstallerExitText(0));
  EXPECT_EQ(toolchain::DiscoverTools(50).tools_version, "14.46.35100") << "the update ran";
}

TEST(ToolsInstallerTest, MissingInstallerIsReported) {
  ToolchainWorld world;
  SKIP_UNLESS_SETUP_CAN_START(world);
  world.LayOut({false, {}});
  FixRun run = Fix(FixFor(ToolsFix::AddClang, world.Instance(L"18\\Community"), "x"));
  EXPECT_FALSE(run.ok);
  EXPECT_EQ(run.error, "Microsoft's Visual Studio Installer was not found.");
  EXPECT_TRUE(run.statuses.empty());
}

TEST(ToolsInstallerTest, ASetupNotSignedByMicrosoftIsNeverStarted) {
  ToolchainWorld world;
  SKIP_UNLESS_SETUP_CAN_START(world);
  world.LayOut({true, {}});
  std::filesystem::path not_a_program = world.temp.path / L"not a program.exe";
  ASSERT_TRUE(util::WriteFileText(not_a_program, "not a program"));
  for (const std::filesystem::path& file : {StandinFolder() / L"setup.exe", not_a_program, SignedInstaller(L"tampered.exe"),
                                            SignedInstaller(L"other_signer.exe"), SignedInstaller(L"other_root.exe")}) {
    SCOPED_TRACE(file.string());
    ASSERT_TRUE(PutFile(file, world.SetupProgram()));
    std::filesystem::path setup_log = world.temp.path / L"setup.log";
    util::SetLogFile(setup_log);
    FixRun run = Fix(FixFor(ToolsFix::AddClang, world.Instance(L"18\\Community"), "x"));
    util::SetLogFile({});
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.error, kSetupNotMicrosofts);
    EXPECT_TRUE(run.statuses.empty());
    EXPECT_TRUE(std::filesystem::exists(world.SetupProgram())) << "Visual Studio's own file is not ours to delete";
    std::string log = util::ReadFileText(setup_log);
    EXPECT_NE(log.find("C++ tools fix: installer signature 0x"), std::string::npos) << log;
    EXPECT_EQ(log.find("C++ tools fix: \""), std::string::npos) << log;
  }
  EXPECT_EQ(world.InstallerLog(), "");
}

TEST(ToolsInstallerTest, SetupIsTakenFromTheKnownFolderNeverFromTheVariable) {
  ToolchainWorld world;
  SKIP_UNLESS_SETUP_CAN_START(world);
  world.LayOut({true, {Instance(L"18\\Community", "Microsoft.VisualStudio.Product.Community", "18.0.1")}});
  // A parent process's choice: the same signed installer in a Program Files (x86) of its own.
  std::filesystem::path elsewhere = world.temp.path / L"Elsewhere (x86)";
  ASSERT_EQ(testbed::LayOutVisualStudio(elsewhere, {true, {}}), "");
  ASSERT_TRUE(PutFile(SignedInstaller(L"signed.exe"), testbed::InstallerFolder(elsewhere) / L"setup.exe"));
  ScopedEnv x86(L"ProgramFiles(x86)", elsewhere.wstring());
  FixRun run = Fix(FixFor(ToolsFix::AddClang, world.Instance(L"18\\Community"), "x"));
  // Discovery, which runs vswhere.exe with the user's rights, looks where the variable points: there
  // is no Visual Studio there, so the tools count as missing.
  EXPECT_EQ(run.error, toolchain::InstallerExitText(0));
  EXPECT_NE(world.InstallerLog().find("setup.exe modify --installPath"), std::string::npos) << world.InstallerLog();
  EXPECT_EQ(util::ReadFileText(testbed::InstallerLog(elsewhere)), "");
}

// Every way another process of the user could put other bytes under the installer's name.
struct Swap {
  const char* name;
  bool (*attempt)(const std::filesystem::path& installer, const std::filesystem::path& other);
};

const Swap kSwaps[] = {
    {"overwrite", [](const std::filesystem::path& installer, const std::filesystem::path& other) {
       return CopyFileW(other.c_str(), installer.c_str(), FALSE) != 0;
     }},
    {"replace by a move", [](const std::filesystem::path& installer, const std::filesystem::path& other) {
       std::filesystem::path copy = other.parent_path() / L"moved.exe";
       return CopyFileW(other.c_str(), copy.c_str(), FALSE) &&
              MoveFileExW(copy.c_str(), installer.c_str(), MOVEFILE_REPLACE_EXISTING);
     }},
    {"rename away", [](const std::filesystem::path& installer, const std::filesystem::path& other) {
       std::filesystem::path aside = installer.parent_path() / L"aside.exe";
       return MoveFileExW(installer.c_str(), aside.c_str(), 0) && CopyFileW(other.c_str(), installer.c_str(), FALSE);
     }},
    {"delete", [](const std::filesystem::path& installer, const std::filesystem::path& other) {
       return DeleteFileW(installer.c_str()) && CopyFileW(other.c_str(), installer.c_str(), FALSE);
     }},
    {"write in place", [](const std::filesystem::path& installer, const std::filesystem::path&) {
       HANDLE file = CreateFileW(installer.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, 0, nullptr);
       if (file == INVALID_HANDLE_VALUE) return false;
       CloseHandle(file);
       return true;
     }},
};

TEST(ToolsInstallerTest, AHeldInstallerCannotBeChangedAndIsFreeOnceLetGo) {
  TempFolder temp;
  std::filesystem::path installer = temp.path / L"vs_buildtools.exe";
  std::filesystem::path other = temp.path / L"other.exe";
  ASSERT_TRUE(util::WriteFileText(other, "other bytes"));
  for (const Swap& swap : kSwaps) {
    SCOPED_TRACE(swap.name);
    ASSERT_TRUE(util::WriteFileText(installer, "checked bytes"));
    toolchain::HeldFile held(installer);
    ASSERT_TRUE(held.IsOpen());
    EXPECT_FALSE(swap.attempt(installer, other));
    EXPECT_EQ(util::ReadFileText(installer), "checked bytes");
    EXPECT_EQ(held.FinalPath(), installer);
    held.Close();
    EXPECT_TRUE(swap.attempt(installer, other)) << "the same attempt works once nothing holds the file";
  }
  EXPECT_EQ(toolchain::HeldFile(temp.path / L"missing.exe").open_error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// "x." and "x" are two folders to the file system but one to a path the shell reads: the held file
// in the first must not pass for the file the shell would start from the second.
TEST(ToolsInstallerTest, APathTheShellReadsOtherwiseIsNotTheHeldFile) {
  TempFolder temp;
  std::wstring dotted = L"\\\\?\\" + (temp.path / L"x.").wstring();
  ASSERT_TRUE(CreateDirectoryW(dotted.c_str(), nullptr));
  HANDLE made = CreateFileW((dotted + L"\\vs_buildtools.exe").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(made, INVALID_HANDLE_VALUE);
  CloseHandle(made);
  ASSERT_TRUE(util::WriteFileText(temp.path / L"x" / L"vs_buildtools.exe", "planted"));
  toolchain::HeldFile held(dotted + L"\\vs_buildtools.exe");
  ASSERT_TRUE(held.IsOpen());
  EXPECT_FALSE(held.IsAt((temp.path / L"x." / L"vs_buildtools.exe").wstring()));
  EXPECT_FALSE(held.IsAt((temp.path / L"x" / L"vs_buildtools.exe").wstring()));
  toolchain::HeldFile plain(temp.path / L"x" / L"vs_buildtools.exe");
  EXPECT_TRUE(plain.IsAt((temp.path / L"x" / L"vs_buildtools.exe").wstring()));
  EXPECT_TRUE(plain.IsAt(plain.FinalPath().wstring()));
  held.Close();
  DeleteFileW((dotted + L"\\vs_buildtools.exe").c_str());
  RemoveDirectoryW(dotted.c_str());
}

TEST(ToolsInstallerTest, AnInstallerSwappedAfterItsCheckStartsAsChecked) {
  SKIP_UNLESS_WINE(testbed::kSystemFolderIsWindows);
  REQUIRE_TEST_ROOTS();
  ToolchainWorld world;
  world.LayOut({false, {}});
  // Started in the bootstrapper's place, the test child would leave the installer log empty.
  std::filesystem::path other = world.temp.path / L"other.exe";
  ASSERT_TRUE(std::filesystem::copy_file(util::ProgramFolder() / L"test_child.exe", other));
  std::string checked = util::ReadFileText(SignedInstaller(L"signed.exe"));
  for (const Swap& swap : kSwaps) {
    SCOPED_TRACE(swap.name);
    ASSERT_TRUE(util::WriteFileText(testbed::InstallerLog(world.program_files_x86), ""));
    CurlWorld curl(world, ServeBootstrapper());
    bool swapped = true;
    std::string error;
    bool ok = toolchain::RunToolsFix(
        FixFor(ToolsFix::InstallBuildTools),
        [&](const std::string& line) {
          if (line.rfind("Installing", 0) == 0) swapped = swap.attempt(Bootstrapper(), other);
        },
        error);
    EXPECT_FALSE(swapped);
    EXPECT_TRUE(ok) << error;
    EXPECT_EQ(world.InstallerLog().rfind("vs_buildtools.exe --wait", 0), 0u) << world.InstallerLog();
    EXPECT_EQ(util::ReadFileText(Bootstrapper()), checked);
  }
}

TEST(ToolsInstallerTest, FailedDownloadsStartNoInstaller) {
  SKIP_UNLESS_WINE(testbed::kSystemFolderIsWindows);
  ToolchainWorld world;
  world.LayOut({false, {}});
  // A minute of curl's passes in a third of a second: its limits end the stalls.
  ScopedEnv fast(L"KVRTB_CURL_SECOND_MS", L"5");
  std::filesystem::path setup_log = world.temp.path / L"setup.log";
  util::SetLogFile(setup_log);
  HangGuard guard(L"curl.exe", 120);
  std::filesystem::path error_page = world.temp.path / L"error page.html";
  ASSERT_TRUE(util::WriteFileText(error_page, std::string(99999, 'x')));
  // The bootstrapper itself, but behind a redirect that leaves https.
  std::string off_https = "redirect http://download.example/vs_buildtools.exe\nhttp://download.example/vs_buildtools.exe " +
                          ServeBootstrapper();
  std::vector<std::string> routes = {"status 404", "unresolvable", "timeout", StallBootstrapper(), "unresponsive",
                                     "file " + util::WideToUtf8(error_page.wstring()), off_https};
  for (const std::string& route : routes) {
    SCOPED_TRACE(route);
    CurlWorld curl(world, route);
    FixRun run = Fix(FixFor(ToolsFix::InstallBuildTools));
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.error, kDownloadFailed);
    EXPECT_EQ(run.statuses, std::vector<std::string>{"Downloading Microsoft's Build Tools installer"});
    EXPECT_TRUE(std::filesystem::exists(util::DataFolder() / L"tools" / L"download.log"));
    std::string runs = util::ReadFileText(curl.log_file);
    std::string last_run = runs.substr(runs.rfind('\n', runs.size() - 2) + 1);
    EXPECT_NE(last_run.find(kStallLimits), std::string::npos) << last_run;
  }
  EXPECT_FALSE(guard.Done()) << "a download did not end by itself";
  util::SetLogFile({});
  EXPECT_EQ(world.InstallerLog(), "");
  std::string log = util::ReadFileText(setup_log);
  EXPECT_NE(log.find("C++ tools fix: the download failed (curl 28)\r\n"), std::string::npos) << log;
}

// A PC without Visual Studio whose Build Tools bootstrapper comes as `route` says, with one stand-in
// setting, logging the setup into a file of its own.
struct FreshInstall {
  FreshInstall(const std::string& route, const wchar_t* name, const std::wstring& value)
      : curl(world, route), setting(name, value) {
    world.LayOut({false, {}});
    util::SetLogFile(setup_log);
  }
  ~FreshInstall() { util::SetLogFile({}); }

  ToolchainWorld world;
  CurlWorld curl;
  ScopedEnv setting;
  std::filesystem::path setup_log = world.temp.path / L"setup.log";
};

// Nothing but the stop ends this stall: a second of curl's lasts an hour.
TEST(ToolsInstallerTest, AStopEndsTheDownloadAtOnceAndLeavesOnlyItsPart) {
  SKIP_UNLESS_WINE(testbed::kSystemFolderIsWindows);
  FreshInstall fresh(StallBootstrapper(), L"KVRTB_CURL_SECOND_MS", L"3600000");
  HangGuard guard(L"curl.exe", 120);
  FixRun run = InstallStoppedWhen([] { return FileBytes(Bootstrapper()) == 5000; });
  EXPECT_FALSE(guard.Done()) << "the stop did not end the download";
  EXPECT_FALSE(run.ok);
  EXPECT_EQ(run.error, kStopped);
  EXPECT_EQ(run.statuses, std::vector<std::string>{"Downloading Microsoft's Build Tools installer"});
  EXPECT_EQ(FileBytes(Bootstrapper()), 5000u) << "the part stays for the next try to delete";
  EXPECT_EQ(fresh.world.InstallerLog(), "");
  std::string log = util::ReadFileText(fresh.setup_log);
  EXPECT_NE(log.find("C++ tools fix: stopped during the download\r\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("C++ tools fix: installer signature"), std::string::npos) << log;
}

bool BuildToolsInstalled(const ToolchainWorld& world) {
  return !testbed::ReadVsState(testbed::InstallerFolder(world.program_files_x86)).instances.empty();
}

// Microsoft's installer is the user's: a stop ends our wait, and the install goes on to its end.
TEST(ToolsInstallerTest, AStopEndsTheWaitWhileMicrosoftsInstallerGoesOn) {
  SKIP_UNLESS_WINE(testbed::kSystemFolderIsWindows);
  REQUIRE_TEST_ROOTS();
  FreshInstall fresh(ServeBootstrapper(), L"KVRTB_VS_INSTALLER_SLEEP_MS", L"8000");
  FixRun run = InstallStoppedWhen([&] { return !fresh.world.InstallerLog().empty(); });
  bool installed_on_return = BuildToolsInstalled(fresh.world);
  EXPECT_FALSE(run.ok);
  EXPECT_EQ(run.error, kStopped);
  EXPECT_EQ(run.statuses, (std::vector<std::string>{"Downloading Microsoft's Build Tools installer",
                                                    "Installing Microsoft's C++ Build Tools (about 6 GB)"}));
  EXPECT_FALSE(installed_on_return) << "our wait lasted until the installer had finished";
  bool installed = false;
  for (int tenth = 0; tenth < 600 && !installed; ++tenth) {
    Sleep(100);
    installed = BuildToolsInstalled(fresh.world);
  }
  EXPECT_TRUE(installed) << "the installer was ended with our wait";
  // Once its process is gone the bootstrapper can be deleted; the next case downloads it again.
  bool deleted = false;
  for (int tenth = 0; tenth < 300 && !deleted; ++tenth) {
    deleted = DeleteFileW(Bootstrapper().c_str()) != 0;
    if (!deleted) Sleep(100);
  }
  EXPECT_TRUE(deleted);
  std::string log = util::ReadFileText(fresh.setup_log);
  EXPECT_NE(log.find("C++ tools fix: stopped waiting; Microsoft's installer goes on\r\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("C++ tools fix: exit code"), std::string::npos) << log;
}

// The installer's line count in its log: one per run, whoever started it.
size_t InstallerRuns(const ToolchainWorld& world) {
  std::string log = world.InstallerLog();
  return static_cast<size_t>(std::count(log.begin(), log.end(), '\n'));
}

constexpr char kWaiting[] = "Waiting for the Visual Studio Installer to finish";
const std::vector<std::string> kWaitedStatuses = {"Adding the clang compiler to Visual Studio", kWaiting};

// The installer stand-ins of the case wait for this file before they change anything, so the case
// decides when they finish: at the latest when it ends, before its world goes.
struct InstallerGate {
  explicit InstallerGate(const ToolchainWorld& world)
      : installer(testbed::InstallerFolder(world.program_files_x86)), file(world.temp.path / L"installers go on") {}
  ~InstallerGate() {
    Open();
    toolchain::WaitWhileInstallerRuns(installer, std::chrono::minutes(1), nullptr);
  }
  void Open() const { util::WriteFileText(file, ""); }
  std::filesystem::path installer;
  std::filesystem::path file;
  ScopedEnv setting{L"KVRTB_VS_INSTALLER_GATE", file.wstring()};
};

// The fix, letting the installers finish once it says it waits for them.
FixRun FixOpeningGate(const toolchain::ToolsInfo& info, const InstallerGate& gate) {
  FixRun run;
  run.ok = toolchain::RunToolsFix(
      info,
      [&](const std::string& line) {
        run.statuses.push_back(line);
        if (line == kWaiting) gate.Open();
      },
      run.error);
  return run;
}

// setup.exe of the world started by someone else (the player, another program) with `parameters`,
// left to run until the gate opens; its end is waited for when the case ends.
struct OtherInstallerRun {
  OtherInstallerRun(const ToolchainWorld& world, const InstallerGate& gate, const std::wstring& parameters)
      : gate(gate) {
    std::wstring command_line = util::Quote(world.SetupProgram().wstring()) + L" " + parameters;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started{};
    if (CreateProcessW(world.SetupProgram().c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                       &startup, &started)) {
      CloseHandle(started.hThread);
      process = started.hProcess;
    }
    // It holds the installation once it has written its line.
    for (int tenth = 0; tenth < 300 && InstallerRuns(world) == 0; ++tenth) Sleep(100);
  }
  ~OtherInstallerRun() {
    if (!process) return;
    gate.Open();
    WaitForSingleObject(process, 60000);
    CloseHandle(process);
  }
  const InstallerGate& gate;
  HANDLE process = nullptr;
};

// The program started ends at once with 0 and hands the install to the Installer's setup.exe, as
// it does after updating itself: the fix is over only when that one is.
TEST(ToolsInstallerTest, AnInstallerThatHandsItsWorkOnIsWaitedFor) {
  ToolchainWorld world;
  SKIP_UNLESS_SETUP_CAN_START(world);
  LayOutWithoutClang(world);
  InstallerGate gate(world);
  ScopedEnv hand_off(L"KVRTB_VS_INSTALLER_HAND_OFF", L"1");
  std::filesystem::path setup_log = world.temp.path / L"setup.log";
  util::SetLogFile(setup_log);
  FixRun run = FixOpeningGate(toolchain::DiscoverTools(0), gate);
  util::SetLogFile({});
  EXPECT_TRUE(run.ok) << run.error;
  EXPECT_EQ(run.statuses, kWaitedStatuses);
  EXPECT_EQ(InstallerRuns(world), 2u) << world.InstallerLog();
  std::string log = util::ReadFileText(setup_log);
  EXPECT_NE(log.find("C++ tools fix: exit code 0\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("C++ tools fix: the Visual Studio Installer is still at work\r\n"), std::string::npos) << log;
}

// The Build Tools bootstrapper puts the Installer in place first and hands the install to it.
TEST(ToolsInstallerTest, ABootstrapperThatHandsItsWorkOnIsWaitedFor) {
  SKIP_UNLESS_WINE(testbed::kSystemFolderIsWindows);
  REQUIRE_TEST_ROOTS();
  FreshInstall fresh(ServeBootstrapper(), L"KVRTB_VS_INSTALLER_HAND_OFF", L"1");
  InstallerGate gate(fresh.world);
  FixRun run = FixOpeningGate(FixFor(ToolsFix::InstallBuildTools), gate);
  EXPECT_TRUE(run.ok) << run.error;
  EXPECT_EQ(run.statuses.back(), kWaiting);
  std::string runs = fresh.world.InstallerLog();
  EXPECT_EQ(runs.rfind("vs_buildtools.exe --wait", 0), 0u) << runs;
  EXPECT_NE(runs.find("\nsetup.exe --wait"), std::string::npos) << runs;
}

// A second installer ends at once with 0, having done nothing, while the first works: the fix waits
// for the first, then the tools decide. What the first does is not ours to choose.
TEST(ToolsInstallerTest, ASecondInstallerEndsAtOnceAndTheFirstIsWaitedFor) {
  struct Row {
    const char* what;
    const wchar_t* first;  // its parameters before the instance's path
    const wchar_t* add;
    bool ready;
  };
  const Row rows[] = {{"the first adds clang", L"modify", L" --add Microsoft.VisualStudio.Component.VC.Llvm.Clang", true},
                      {"the first only updates", L"update", L"", false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ToolchainWorld world;
    SKIP_UNLESS_SETUP_CAN_START(world);
    LayOutWithoutClang(world);
    InstallerGate gate(world);
    OtherInstallerRun first(world, gate, std::wstring(row.first) + L" --installPath " +
                                       util::Quote(world.Instance(L"18\\Community").wstring()) + row.add + L" --passive");
    ASSERT_NE(first.process, nullptr);
    FixRun run = FixOpeningGate(toolchain::DiscoverTools(0), gate);
    EXPECT_EQ(WaitForSingleObject(first.process, 0), static_cast<DWORD>(WAIT_OBJECT_0)) << "the first still runs";
    EXPECT_EQ(run.ok, row.ready) << run.error;
    EXPECT_EQ(run.error, row.ready ? "" : toolchain::InstallerExitText(0));
    EXPECT_EQ(run.statuses, kWaitedStatuses);
    EXPECT_EQ(InstallerRuns(world), 2u) << world.InstallerLog();
  }
}

// The wait for the Installer's programs ends at its limit, saying the install still runs, and at
// once on a stop; Microsoft's installer goes on either way.
TEST(ToolsInstallerTest, TheWaitForTheInstallerEndsAtItsLimitOrAStop) {
  ToolchainWorld world;
  SKIP_UNLESS_SETUP_CAN_START(world);
  LayOutWithoutClang(world);
  InstallerGate gate(world);
  ScopedEnv hand_off(L"KVRTB_VS_INSTALLER_HAND_OFF", L"1");
  std::string error;
  std::vector<std::string> statuses;
  bool ok = toolchain::RunToolsFix(
      toolchain::DiscoverTools(0), [&](const std::string& line) { statuses.push_back(line); }, error, nullptr,
      std::chrono::milliseconds(300));
  EXPECT_FALSE(ok);
  EXPECT_EQ(error, "Microsoft's installer is still at work (the program started ended with code 0); let the Visual "
                   "Studio Installer finish, then try again.");
  EXPECT_EQ(statuses, kWaitedStatuses);

  // Still at work, the first run's installer makes the second a second instance, which ends at once.
  std::atomic<bool> stop{false};
  std::atomic<bool> waiting{false};
  FixRun run;
  {
    StopWhen stopper(stop, [&] { return waiting.load(); });
    run.ok = toolchain::RunToolsFix(
        toolchain::DiscoverTools(0),
        [&](const std::string& line) {
          run.statuses.push_back(line);
          if (line == kWaiting) waiting = true;
        },
        run.error, &stop);
  }
  EXPECT_FALSE(run.ok);
  EXPECT_EQ(run.error, kStopped);
  EXPECT_EQ(run.statuses, kWaitedStatuses);
  EXPECT_FALSE(Usable(toolchain::DiscoverTools(0)));
  gate.Open();
  bool installed = false;
  for (int tenth = 0; tenth < 600 && !installed; ++tenth) {
    Sleep(100);
    installed = Usable(toolchain::DiscoverTools(0));
  }
  EXPECT_TRUE(installed) << "the installer was ended with our wait";
}

toolchain::SignatureCheck CheckFile(const std::filesystem::path& file) {
  return toolchain::CheckSignature(toolchain::HeldFile(file));
}

TEST(ToolsInstallerTest, OnlyAnIntactSignatureByMicrosoftUnderItsRootPasses) {
  REQUIRE_TEST_ROOTS();
  struct Row {
    std::filesystem::path file;
    int32_t status;
    std::string signer;
    bool microsoft_root;
    bool microsofts;
  };
  std::vector<Row> rows = {
      {StandinFolder() / L"vs_buildtools.exe", static_cast<int32_t>(TRUST_E_NOSIGNATURE), "", false, false},
      {SignedInstaller(L"signed.exe"), 0, "Microsoft Corporation", true, true},
      {SignedInstaller(L"tampered.exe"), static_cast<int32_t>(TRUST_E_BAD_DIGEST), "", false, false},
      {SignedInstaller(L"other_signer.exe"), 0, "Other Corporation", true, false},
      // The right name from a root the machine trusts, but not Microsoft's.
      {SignedInstaller(L"other_root.exe"), 0, "Microsoft Corporation", false, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file.string());
    toolchain::SignatureCheck check = CheckFile(row.file);
    EXPECT_EQ(check.status, row.status);
    EXPECT_EQ(check.signer, row.signer);
    EXPECT_EQ(check.microsoft_root, row.microsoft_root);
    EXPECT_EQ(toolchain::IsSignedByMicrosoft(check), row.microsofts);
  }
  EXPECT_NE(CheckFile(StandinFolder() / L"no such file.exe").status, 0);
}

TEST(ToolsInstallerTest, TheTestRootCountsOnlyThroughTheTestSeam) {
  REQUIRE_TEST_ROOTS();
  toolchain::AcceptTestRoot("");
  toolchain::SignatureCheck check = CheckFile(SignedInstaller(L"signed.exe"));
  toolchain::AcceptTestRoot(util::ReadFileText(SignedInstaller(L"root.cer")));
  EXPECT_EQ(check.status, 0) << "the machine trusts the root; only the Microsoft-root rule refuses it";
  EXPECT_EQ(check.signer, "Microsoft Corporation");
  EXPECT_FALSE(check.microsoft_root);
  EXPECT_FALSE(toolchain::IsSignedByMicrosoft(check));
  EXPECT_TRUE(toolchain::IsSignedByMicrosoft(CheckFile(SignedInstaller(L"signed.exe"))));
}

TEST(ToolsInstallerTest, AnInstallerNotSignedByMicrosoftIsDeletedAndNeverStarted) {
  SKIP_UNLESS_WINE(testbed::kSystemFolderIsWindows);
  ToolchainWorld world;
  world.LayOut({false, {}});
  std::filesystem::path setup_log = world.temp.path / L"setup.log";
  util::SetLogFile(setup_log);
  for (const std::filesystem::path& file : {StandinFolder() / L"vs_buildtools.exe", SignedInstaller(L"tampered.exe"),
                                            SignedInstaller(L"other_signer.exe"), SignedInstaller(L"other_root.exe")}) {
    SCOPED_TRACE(file.string());
    CurlWorld curl(world, Serve(file));
    FixRun run = Fix(FixFor(ToolsFix::InstallBuildTools));
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.error, kNotMicrosofts);
    EXPECT_EQ(run.statuses, std::vector<std::string>{"Downloading Microsoft's Build Tools installer"});
    EXPECT_FALSE(std::filesystem::exists(Bootstrapper()));
  }
  util::SetLogFile({});
  EXPECT_EQ(world.InstallerLog(), "");
  std::string log = util::ReadFileText(setup_log);
  EXPECT_NE(log.find("C++ tools fix: installer signature 0x800b0100, signer \"\""), std::string::npos) << log;
  EXPECT_NE(log.find("C++ tools fix: installer signature 0x00000000, signer \"Other Corporation\"\r\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("C++ tools fix: installer signature 0x00000000, signer \"Microsoft Corporation\", not under a "
                     "Microsoft root\r\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("exit code"), std::string::npos);
}

TEST(ToolsInstallerTest, APcWithoutVisualStudioGetsReadyTools) {
  SKIP_UNLESS_WINE(testbed::kSystemFolderIsWindows);
  ToolchainWorld world;
  world.LayOut({false, {}});
  ASSERT_TRUE(util::WriteFileText(Bootstrapper(), "an older download"));
  CurlWorld curl(world, ServeBootstrapper());
  std::filesystem::path setup_log = world.temp.path / L"setup.log";
  util::SetLogFile(setup_log);

  toolchain::ToolsInfo before = toolchain::DiscoverTools(50);
  EXPECT_EQ(before.fix, ToolsFix::InstallBuildTools);
  EXPECT_EQ(toolchain::FixButtonLabel(before), "Install for me");
  FixRun run = Fix(before);
  ASSERT_TRUE(run.ok) << run.error;
  EXPECT_EQ(run.statuses, (std::vector<std::string>{"Downloading Microsoft's Build Tools installer",
                                                    "Installing Microsoft's C++ Build Tools (about 6 GB)"}));
  EXPECT_EQ(util::ReadFileText(curl.log_file),
            util::WideToUtf8(util::Quote(util::SystemToolPath(L"curl.exe").wstring()) +
                             L" -L -f -s --proto-redir =https --globoff --connect-timeout 30 --speed-limit 1000 "
                             L"--speed-time 60 -o " + util::Quote(Bootstrapper().wstring()) + L" " + toolchain::kBuildToolsUrl) +
                "\n");
  std::string parameters = "--wait --passive --norestart --add Microsoft.VisualStudio.Workload.VCTools "
                           "--includeRecommended" + std::string(kClang);
  EXPECT_EQ(world.InstallerLog(), "vs_buildtools.exe " + parameters + "\n");

  toolchain::ToolsInfo after = toolchain::DiscoverTools(50);
  EXPECT_TRUE(Usable(after)) << after.problem;
  EXPECT_EQ(after.vs_product_id, kBuildTools);
  toolchain::BuildEnvironment block;
  EXPECT_TRUE(toolchain::CaptureBuildEnvironment(after.vcvars_path, block));

  std::string log = util::ReadFileText(setup_log);
  util::SetLogFile({});
  EXPECT_NE(log.find("C++ tools fix: \"" + util::WideToUtf8(Bootstrapper().wstring()) + "\" " + parameters + "\r\n"),
            std::string::npos);
  EXPECT_NE(log.find("C++ tools fix: exit code 0\r\n"), std::string::npos);
}

TEST(ToolsInstallerTest, EachSetupFixLeadsToReadyTools) {
  struct Row {
    const char* name;
    testbed::VsInstanceSetup instance;
    ToolsFix expected;
  };
  testbed::VsInstanceSetup without_cpp = Instance(L"18\\Community", "Microsoft.VisualStudio.Product.Community", "18.0.1");
  without_cpp.cpp = false;
  without_cpp.clang = false;
  testbed::VsInstanceSetup old_tools = Instance(L"18\\Community", "Microsoft.VisualStudio.Product.Community", "18.0.1");
  old_tools.tools_version = "14.44.35207";
  testbed::VsInstanceSetup without_clang = Instance(L"18\\Community", "Microsoft.VisualStudio.Product.Community", "18.0.1");
  without_clang.clang = false;
  testbed::VsInstanceSetup cut_short = Instance(L"18\\Community", "Microsoft.VisualStudio.Product.Community", "18.0.1");
  cut_short.complete = false;
  std::vector<Row> rows = {{"add C++", without_cpp, ToolsFix::AddCpp},
                           {"update", old_tools, ToolsFix::UpdateVisualStudio},
                           {"add clang", without_clang, ToolsFix::AddClang},
                           {"repair", cut_short, ToolsFix::RepairVisualStudio}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ToolchainWorld world;
    SKIP_UNLESS_SETUP_CAN_START(world);
    world.LayOut({true, {row.instance}});
    toolchain::ToolsInfo before = toolchain::DiscoverTools(50);
    EXPECT_EQ(before.fix, row.expected);
    FixRun run = Fix(before);
    EXPECT_TRUE(run.ok) << run.error;
    toolchain::ToolsInfo after = toolchain::DiscoverTools(50);
    EXPECT_TRUE(Usable(after)) << after.problem;
    EXPECT_EQ(after.tools_version, "14.50.35717");
  }
}

}  // namespace
