#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <optional>

#include "lib/visual_studio.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "util/env.h"
#include "util/files.h"
#include "util/process.h"
#include "util/text.h"

namespace {

// Result of one tool run: the exit code RunProcess returns and the output it captured.
struct ToolRun {
  int32_t code = 0;
  std::string output;
};

// The command line is the quoted program path followed by the arguments exactly as given, so
// callers quote any path inside the arguments themselves with util::Quote.
ToolRun Start(const std::filesystem::path& program, const std::wstring& arguments) {
  ToolRun run;
  run.code = util::RunProcess(util::Quote(program.wstring()) + L" " + arguments, nullptr, {}, NORMAL_PRIORITY_CLASS,
                              nullptr, &run.output);
  return run;
}

// Describes one instance for the layout: its folder under Microsoft Visual Studio, its product id
// and whether it has the C++ tools. Clang is off for every instance made here, so the clang tests
// can start from an instance without it.
testbed::VsInstanceSetup Product(const std::wstring& folder, const std::string& product_id, bool cpp) {
  testbed::VsInstanceSetup instance;
  instance.folder = folder;
  instance.product_id = product_id;
  instance.cpp = cpp;
  instance.clang = false;
  return instance;
}

// The two instances are laid out in this order: index 0 is Community without C++ and index 1 is
// BuildTools with it. Tests that index state.instances rely on that order.
struct VisualStudioStandinTest : testing::Test {
  void SetUp() override {
    // LayOutVisualStudio returns an empty string on success and an error text otherwise; any error
    // stops the test before it runs.
    ASSERT_EQ(testbed::LayOutVisualStudio(
                  program_files_x86,
                  {true,
                   {Product(L"18\\Community", "Microsoft.VisualStudio.Product.Community", false),
                    Product(L"18\\BuildTools", "Microsoft.VisualStudio.Product.BuildTools", true)}}),
              "");
  }
  ToolRun Vswhere(const std::wstring& arguments) {
    return Start(testbed::InstallerFolder(program_files_x86) / L"vswhere.exe", arguments);
  }
  ToolRun Setup(const std::wstring& arguments) {
    return Start(testbed::InstallerFolder(program_files_x86) / L"setup.exe", arguments);
  }
  // For example, Instance(L"18\\BuildTools") gives <temp>\Program Files (x86)\Microsoft Visual
  // Studio\18\BuildTools, the path vswhere reports as installationPath.
  std::filesystem::path Instance(const wchar_t* folder) {
    return program_files_x86 / L"Microsoft Visual Studio" / folder;
  }

  TempFolder temp;
  // This member is initialised from temp.path, so it must stay declared after temp; members are
  // built in declaration order.
  std::filesystem::path program_files_x86 = temp.path / L"Program Files (x86)";
};

// Counts overlapping matches too, because each search restarts one character past the last hit:
// Count("aaa", "aa") is 2. An empty part matches at every position and gives text.size() + 1.
size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST_F(VisualStudioStandinTest, VswhereListsTheChosenProducts) {
  // Two ids preceded by a line break means even the first record follows a line break. The -nologo
  // run below differs: its output starts with instanceId.
  ToolRun all = Vswhere(L"-all -prerelease -products * -format text -utf8");
  EXPECT_EQ(all.code, 0);
  EXPECT_EQ(Count(all.output, "\r\ninstanceId: "), 2u);
  EXPECT_NE(all.output.find("installationPath: " + util::WideToUtf8(Instance(L"18\\BuildTools").wstring()) + "\r\n"),
            std::string::npos);
  EXPECT_NE(all.output.find("installationVersion: 18.0.11205.157\r\n"), std::string::npos);

  // Requiring the VC tools component keeps only BuildTools, the one instance laid out with cpp
  // true.
  ToolRun cpp = Vswhere(L"-all -prerelease -products * -requires Microsoft.VisualStudio.Component.VC.Tools.x86.x64 -format text -utf8");
  EXPECT_EQ(Count(cpp.output, "instanceId: "), 1u);
  EXPECT_NE(cpp.output.find("productId: Microsoft.VisualStudio.Product.BuildTools\r\n"), std::string::npos);

  // With neither -all nor -products, only Community is listed, and -nologo makes its record the
  // very start of the output.
  ToolRun editions = Vswhere(L"-nologo -format text");
  EXPECT_EQ(editions.output.rfind("instanceId: ", 0), 0u);
  EXPECT_EQ(Count(editions.output, "instanceId: "), 1u);
  EXPECT_NE(editions.output.find("productId: Microsoft.VisualStudio.Product.Community\r\n"), std::string::npos);

  EXPECT_EQ(Vswhere(L"-format json").code, 87);
  EXPECT_EQ(Vswhere(L"-latest").code, 87);
}

TEST_F(VisualStudioStandinTest, SetupChangesTheInstallationAndLogsItsArguments) {
  std::wstring community = util::Quote(Instance(L"18\\Community").wstring());
  // Adding the native desktop workload gives Community the MSVC tools: the default version file
  // and the redistributable DLL appear. After that, requiring the VC tools finds both instances.
  EXPECT_EQ(Setup(L"modify --installPath " + community + L" --add Microsoft.VisualStudio.Workload.NativeDesktop --passive").code, 0);
  EXPECT_EQ(util::ReadFileText(Instance(L"18\\Community") / L"VC\\Auxiliary\\Build\\Microsoft.VCToolsVersion.default.txt"),
            "14.50.35717\r\n");
  EXPECT_TRUE(std::filesystem::exists(Instance(L"18\\Community") /
                                      L"VC\\Redist\\MSVC\\14.50.35717\\x64\\Microsoft.VC143.CRT\\vcruntime140_1.dll"));
  ToolRun cpp = Vswhere(L"-products * -requires Microsoft.VisualStudio.Component.VC.Tools.x86.x64 -format text -utf8");
  EXPECT_EQ(Count(cpp.output, "instanceId: "), 2u);

  // A path that names no instance fails with 1, and a modify or repair without --installPath fails
  // with 87.
  EXPECT_EQ(Setup(L"modify --installPath \"C:\\nowhere\" --add x").code, 1);
  EXPECT_EQ(Setup(L"modify --add x").code, 87);
  EXPECT_EQ(Setup(L"repair --installPath " + community).code, 0);
  EXPECT_EQ(Setup(L"repair").code, 87);
  // Every run, failed or not, appends one line to the log: the program name, then its arguments as
  // given with quotes kept, then \n, in the order the runs happened.
  EXPECT_EQ(util::ReadFileText(testbed::InstallerLog(program_files_x86)),
            "setup.exe modify --installPath " + util::WideToUtf8(community) +
                " --add Microsoft.VisualStudio.Workload.NativeDesktop --passive\n"
                "setup.exe modify --installPath \"C:\\nowhere\" --add x\n"
                "setup.exe modify --add x\nsetup.exe repair --installPath " +
                util::WideToUtf8(community) + "\nsetup.exe repair\n");
}

// An install cut short is listed only with -all, as incomplete, until a repair finishes it.
TEST_F(VisualStudioStandinTest, AnIncompleteInstanceNeedsAllAndARepairMakesItWhole) {
  std::filesystem::path installer = testbed::InstallerFolder(program_files_x86);
  testbed::VsState state = testbed::ReadVsState(installer);
  // instances[1] is BuildTools in the fixture's order. Marking it incomplete in the saved state is
  // what vswhere then reads back.
  state.instances[1].complete = false;
  ASSERT_EQ(testbed::WriteVsState(installer, state), "");
  std::string build_tools = "productId: Microsoft.VisualStudio.Product.BuildTools\r\n";
  std::string all = Vswhere(L"-all -products * -format text -utf8").output;
  EXPECT_NE(all.find(build_tools + "productPath: "), std::string::npos) << all;
  // An incomplete instance still reports its devenv.exe productPath, with isComplete and
  // isLaunchable both 0.
  EXPECT_NE(all.find("\\Common7\\IDE\\devenv.exe\r\nisComplete: 0\r\nisLaunchable: 0\r\n"), std::string::npos) << all;
  EXPECT_EQ(Vswhere(L"-products * -format text -utf8").output.find(build_tools), std::string::npos);

  // Repairing that path marks the instance whole again, so the plain listing shows it and no
  // incomplete record is left.
  EXPECT_EQ(Setup(L"repair --installPath " + util::Quote(Instance(L"18\\BuildTools").wstring()) + L" --passive").code, 0);
  std::string listed = Vswhere(L"-products * -format text -utf8").output;
  EXPECT_NE(listed.find(build_tools), std::string::npos) << listed;
  EXPECT_EQ(listed.find("isComplete: 0"), std::string::npos) << listed;
}

TEST_F(VisualStudioStandinTest, FailingInstallersChangeNothing) {
  // setup.exe takes its exit code from this variable. The variable is cleared right after the run
  // so the later update in this test is not forced.
  SetEnvironmentVariableW(L"KVRTB_VS_INSTALLER_EXIT", L"1602");
  ToolRun run = Setup(L"update --installPath " + util::Quote(Instance(L"18\\BuildTools").wstring()) + L" --passive");
  SetEnvironmentVariableW(L"KVRTB_VS_INSTALLER_EXIT", nullptr);
  EXPECT_EQ(run.code, 1602);
  // An update that ends with 1602 must not raise the version. 18.1.11312.151 shows only after the
  // second update, which ends with 0.
  EXPECT_EQ(Vswhere(L"-products * -format text").output.find("18.1.11312.151"), std::string::npos);

  EXPECT_EQ(Setup(L"update --installPath " + util::Quote(Instance(L"18\\BuildTools").wstring())).code, 0);
  EXPECT_NE(Vswhere(L"-products * -format text").output.find("installationVersion: 18.1.11312.151"), std::string::npos);
}

// A run the test starts outside any job of its own, as the shell starts the real installer.
HANDLE StartAlone(const std::filesystem::path& program, const std::wstring& arguments) {
  // CreateProcessW may write into the command-line buffer, so it gets a mutable copy. Handles are
  // not inherited and no creation flags are passed.
  std::wstring command_line = util::Quote(program.wstring()) + L" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &started)) {
    return nullptr;
  }
  // Only the thread handle is closed; the caller owns the returned process handle and must close
  // it. A failed start returns null.
  CloseHandle(started.hThread);
  return started.hProcess;
}

// The process `parent` started, held so its id stays its own; null when there is none.
HANDLE ChildOf(HANDLE parent) {
  // Walks a snapshot of all processes and opens the first one whose parent id equals the parent's
  // id. Only SYNCHRONIZE access is asked for, which is enough to wait on the child.
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  HANDLE child = nullptr;
  for (BOOL more = Process32FirstW(snapshot, &entry); more && !child; more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ParentProcessID == GetProcessId(parent)) child = OpenProcess(SYNCHRONIZE, FALSE, entry.th32ProcessID);
  }
  CloseHandle(snapshot);
  return child;
}

bool HasClang(const std::filesystem::path& installer) {
  // Reads the saved state afresh on each call and looks only at instances[0], which is Community
  // in the fixture's order.
  return testbed::HasComponent(testbed::ReadVsState(installer).instances[0], testbed::kClangComponent);
}

// Started while another run works on the installation, a run ends at once with 0, having done nothing.
TEST_F(VisualStudioStandinTest, ASecondRunEndsAtOnceHavingDoneNothing) {
  std::filesystem::path installer = testbed::InstallerFolder(program_files_x86);
  std::filesystem::path gate = temp.path / L"go on";
  std::wstring add_clang = L"modify --installPath " + util::Quote(Instance(L"18\\Community").wstring()) +
                           L" --add " + util::Utf8ToWide(testbed::kClangComponent);
  HANDLE first = nullptr;
  {
    // The gate variable exists only inside this block. The first run, started inside it, inherits
    // the variable and waits for the gate file; the Setup call below also starts inside it.
    ScopedEnv waits(L"KVRTB_VS_INSTALLER_GATE", gate.wstring());
    first = StartAlone(installer / L"setup.exe", L"update --installPath " + util::Quote(Instance(L"18\\Community").wstring()));
    ASSERT_NE(first, nullptr);
    // Polls up to 300 times at 100 ms each, about 30 s, until the first run's log line appears.
    // This way the second run starts after the first has begun.
    for (int tenth = 0; tenth < 300 && util::ReadFileText(testbed::InstallerLog(program_files_x86)).empty(); ++tenth) Sleep(100);
    EXPECT_EQ(Setup(add_clang).code, 0);
  }
  // There are two log lines because both runs logged their arguments, though the missing clang
  // shows the second run changed nothing.
  EXPECT_EQ(Count(util::ReadFileText(testbed::InstallerLog(program_files_x86)), "\n"), 2u);
  EXPECT_FALSE(HasClang(installer));
  // A zero-timeout wait: the first run must still be alive, held at its gate.
  EXPECT_EQ(WaitForSingleObject(first, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the first waits for its gate";
  // Creating the gate file releases the first run, which then has up to 60 s to end.
  ASSERT_TRUE(util::WriteFileText(gate, ""));
  EXPECT_EQ(WaitForSingleObject(first, 60000), static_cast<DWORD>(WAIT_OBJECT_0));
  CloseHandle(first);
  EXPECT_EQ(Setup(add_clang).code, 0) << "once the first has ended, a run works again";
  EXPECT_TRUE(HasClang(installer));
}

// Handing off, the run ends at once with 0 while the Installer's setup.exe does the work later.
TEST_F(VisualStudioStandinTest, AHandOffEndsAtOnceAndLeavesTheWorkToTheInstaller) {
  std::filesystem::path installer = testbed::InstallerFolder(program_files_x86);
  std::filesystem::path gate = temp.path / L"go on";
  // Hand-off, the gate and a ProgramFiles(x86) pointing at the temp layout are all inherited by
  // the started run, and through it by the run it leaves behind.
  ScopedEnv hands_off(L"KVRTB_VS_INSTALLER_HAND_OFF", L"1");
  ScopedEnv waits(L"KVRTB_VS_INSTALLER_GATE", gate.wstring());
  ScopedEnv x86(L"ProgramFiles(x86)", program_files_x86.wstring());
  // This is the setup.exe beside the test program under testbed, not the Installer folder's copy
  // that the fixture's Setup runs.
  HANDLE started = StartAlone(util::ProgramFolder() / L"testbed" / L"setup.exe",
                              L"modify --installPath " + util::Quote(Instance(L"18\\Community").wstring()) +
                                  L" --add " + util::Utf8ToWide(testbed::kClangComponent) + L" --passive");
  ASSERT_NE(started, nullptr);
  // The started run must end on its own and with 0, while the run it left behind still waits at
  // the gate.
  ASSERT_EQ(WaitForSingleObject(started, 60000), static_cast<DWORD>(WAIT_OBJECT_0));
  DWORD code = 1;
  GetExitCodeProcess(started, &code);
  EXPECT_EQ(code, 0u);
  // ChildOf is called before the parent's handle is closed. An open handle keeps the parent's id
  // from being reused, so a match on parent id really is its child.
  HANDLE child = ChildOf(started);
  CloseHandle(started);
  ASSERT_NE(child, nullptr) << "no run was left to do the work";
  // Nothing has changed yet; the work happens only once the gate opens.
  EXPECT_FALSE(HasClang(installer));
  ASSERT_TRUE(util::WriteFileText(gate, ""));
  EXPECT_EQ(WaitForSingleObject(child, 60000), static_cast<DWORD>(WAIT_OBJECT_0));
  CloseHandle(child);
  EXPECT_TRUE(HasClang(installer));
  std::string runs = util::ReadFileText(testbed::InstallerLog(program_files_x86));
  // Both the started run and the run it handed off to log the same modify command, so that line
  // appears twice.
  EXPECT_EQ(Count(runs, "setup.exe modify --installPath"), 2u) << runs;
}

// Microsoft's three successes change the installation; any other code leaves it as it was.
TEST_F(VisualStudioStandinTest, OnlyTheSuccessCodesChangeTheInstallation) {
  std::filesystem::path installer = testbed::InstallerFolder(program_files_x86);
  std::wstring add_clang = L"modify --installPath " + util::Quote(Instance(L"18\\Community").wstring()) +
                           L" --add " + util::Utf8ToWide(testbed::kClangComponent);
  // Each round first clears Community's components and saves the state, so clang left by an
  // earlier success cannot make a later round pass.
  for (int code : {1602, 5004, 5007, 1603, 0, 1641, 3010}) {
    SCOPED_TRACE(code);
    testbed::VsState state = testbed::ReadVsState(installer);
    state.instances[0].components.clear();
    ASSERT_EQ(testbed::WriteVsState(installer, state), "");
    ScopedEnv exit_code(L"KVRTB_VS_INSTALLER_EXIT", std::to_wstring(code));
    // setup.exe ends with the forced code whatever it did, and only 0, 1641 and 3010 may leave
    // clang installed.
    EXPECT_EQ(Setup(add_clang).code, code);
    EXPECT_EQ(HasClang(installer), code == 0 || code == 1641 || code == 3010);
  }
}

}  // namespace
