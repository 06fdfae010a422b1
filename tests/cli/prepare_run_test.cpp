// The prepare mode run for real: KVRSetup.exe --prepare in a simulated PC, read through a pipe the way
// a driving program reads it.
#include <windows.h>

#include <gtest/gtest.h>

#include <sstream>

#include "builder/build_plan.h"
#include "lib/system_curl.h"
#include "lib/system_folder.h"
#include "lib/world.h"
#include "support/child_path.h"
#include "support/hang_guard.h"
#include "support/scoped_program_files_x86.h"
#include "support/temp_folder.h"
#include "support/wine_host.h"
#include "toolchain/tools_installer.h"
#include "util/files.h"
#include "util/process.h"
#include "util/text.h"

namespace {

struct PrepareRun {
  int32_t code = -2;
  std::vector<std::string> lines;
};

PrepareRun RunPrepare(const testbed::World& world, const std::wstring& arguments) {
  std::wstring block = testbed::WorldEnvironmentBlock(world);
  std::string output;
  PrepareRun run;
  run.code = util::RunProcess(util::Quote(world.setup_exe.wstring()) + L" --prepare " + arguments, block.c_str(), {},
                              NORMAL_PRIORITY_CLASS, nullptr, &output);
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) run.lines.push_back(line);
  return run;
}

std::wstring Folders(const testbed::World& world) {
  return L" --install " + util::Quote(world.install.wstring()) + L" --work " + util::Quote(world.work.wstring());
}

// A buildable world with the changes a case makes.
testbed::World ChangedWorld(void (*change)(testbed::WorldOptions&), const std::filesystem::path& root) {
  testbed::WorldOptions options = testbed::BuildableWorldOptions();
  change(options);
  return testbed::BuildWorld(options, root);
}

// Visual Studio's installer is there, but no instance with the C++ tools.
void WithoutTools(testbed::WorldOptions& options) {
  options.visual_studio.instances.clear();
}

TEST(PrepareRunTest, BuildsFromADiscImageAndEndsReadyToPlay) {
  TempFolder temp;
  testbed::World world = testbed::BuildWorld(testbed::BuildableWorldOptions(), temp.path / L"pc");
  ASSERT_EQ(world.error, "");
  PrepareRun run = RunPrepare(world, L"--game " + util::Quote(world.copies[0].wstring()) + Folders(world) +
                                         L" --no-shaders --jobs=2");
  std::string all;
  for (const std::string& line : run.lines) all += line + "\n";
  ASSERT_EQ(run.code, 0) << all << util::ReadFileText(world.work / L"build.log");
  ASSERT_FALSE(run.lines.empty());
  EXPECT_EQ(run.lines.back(), "progress 1.000 Ready to play");
  float last = -1;
  for (size_t i = 0; i + 1 < run.lines.size(); ++i) {
    const std::string& line = run.lines[i];
    ASSERT_EQ(line.rfind("progress ", 0), 0u) << line;
    float fraction = std::stof(line.substr(9, 5));
    EXPECT_LE(fraction, 0.999f) << line;
    EXPECT_GE(fraction, last) << line;
    last = fraction;
  }
  for (const wchar_t* name : {L"kvr.exe", L"Default.xex", L"setup_files.txt", L"orboruntime.dll", L"vcruntime140.dll"}) {
    EXPECT_TRUE(std::filesystem::exists(world.install / name)) << util::WideToUtf8(name);
  }
  std::string manifest = util::ReadFileText(world.install / L"setup.ini");
  EXPECT_NE(manifest.find("by_launcher=1"), std::string::npos) << manifest;
  std::string log = util::ReadFileText(world.install / L"UserData" / L"logs" / L"setup.log");
  EXPECT_NE(log.find("---- prepare: "), std::string::npos);
  EXPECT_NE(log.find("Done: built in "), std::string::npos);
}

// Every path the program hands to another program, cmd.exe included, must arrive as it is.
TEST(PrepareRunTest, AWorldUnderAnOddlyNamedFolderBuildsAndUninstalls) {
  TempFolder temp;
  testbed::World world = testbed::BuildWorld(testbed::BuildableWorldOptions(), temp.path / L"pc 100% & ^(x) %PATH% \u00e9t\u00e9");
  ASSERT_EQ(world.error, "");
  PrepareRun run = RunPrepare(world, L"--game " + util::Quote(world.copies[0].wstring()) + Folders(world) + L" --no-shaders");
  ASSERT_EQ(run.code, 0) << (run.lines.empty() ? "" : run.lines.back()) << util::ReadFileText(world.work / L"build.log");
  ASSERT_TRUE(std::filesystem::exists(world.install / L"kvr.exe"));

  for (const auto& variable : std::vector<std::pair<std::wstring, std::wstring>>{
           {L"KVR_SETUP_AUTO_UNINSTALL", L"all"}, {L"KVR_SETUP_HIDDEN", L"1"}, {L"KVR_SETUP_NO_SCAN", L"1"}}) {
    world.environment.push_back(variable);
  }
  std::wstring block = testbed::WorldEnvironmentBlock(world);
  EXPECT_EQ(util::RunProcess(util::Quote(world.setup_exe.wstring()), block.c_str(), {}, NORMAL_PRIORITY_CLASS), 0);
  EXPECT_FALSE(std::filesystem::exists(world.install)) << "the game folder held only what the build put there";
  EXPECT_FALSE(std::filesystem::exists(world.work));
}

TEST(PrepareRunTest, ASecondRunReusesTheTranslationAndTheObjects) {
  TempFolder temp;
  testbed::World world = testbed::BuildWorld(testbed::BuildableWorldOptions(), temp.path / L"pc");
  ASSERT_EQ(world.error, "");
  std::wstring arguments = L"--game " + util::Quote(world.copies[0].wstring()) + Folders(world) + L" --no-shaders";
  ASSERT_EQ(RunPrepare(world, arguments).code, 0);
  PrepareRun again = RunPrepare(world, L"--no-shaders" + Folders(world));  // the game folder is the source now
  EXPECT_EQ(again.code, 0);
  std::string build_log = util::ReadFileText(world.work / L"build.log");
  EXPECT_NE(build_log.find("already translated"), std::string::npos) << build_log;
  EXPECT_EQ(build_log.find("compiling the shared header"), std::string::npos) << build_log;
}

TEST(PrepareRunTest, MissingToolsWithoutInstallingEndWithCodeThree) {
  TempFolder temp;
  testbed::World world = ChangedWorld(WithoutTools, temp.path / L"pc");
  ASSERT_EQ(world.error, "");
  PrepareRun run = RunPrepare(world, L"--game " + util::Quote(world.copies[0].wstring()) + Folders(world) +
                                         L" --no-tools-install");
  EXPECT_EQ(run.code, 3);
  ASSERT_EQ(run.lines.size(), 1u);
  EXPECT_EQ(run.lines[0].rfind("error ", 0), 0u) << run.lines[0];
  EXPECT_FALSE(std::filesystem::exists(world.install / L"kvr.exe"));
}

// A proxy that holds the download of Microsoft's installer open: the run still ends, saying why,
// instead of waiting for ever. A minute of curl's passes in a third of a second.
TEST(PrepareRunTest, AStalledDownloadOfMicrosoftsInstallerEndsTheRun) {
  TempFolder temp;
  testbed::World world = ChangedWorld(WithoutTools, temp.path / L"pc");
  ASSERT_EQ(world.error, "");
  SKIP_UNLESS_WINE(testbed::kSystemFolderIsWindows);
  ASSERT_EQ(testbed::InstallCurl(), "");
  std::filesystem::path routes = temp.path / L"routes.txt";
  ASSERT_TRUE(util::WriteFileText(routes, util::WideToUtf8(toolchain::kBuildToolsUrl) + " stall 5000 " +
                                              util::WideToUtf8(world.setup_exe.wstring()) + "\n"));
  world.environment.push_back({L"KVRTB_CURL_ROUTES", routes.wstring()});
  world.environment.push_back({L"KVRTB_CURL_SECOND_MS", L"5"});
  HangGuard guard(L"KVRSetup.exe", 120);
  PrepareRun run = RunPrepare(world, L"--game " + util::Quote(world.copies[0].wstring()) + Folders(world));
  EXPECT_FALSE(guard.Done()) << "the run waited on the stalled download";
  EXPECT_EQ(run.code, 3);
  EXPECT_EQ(run.lines, (std::vector<std::string>{
                           "note Microsoft C++ Build Tools are not installed. Starting Microsoft's installer.",
                           "note Downloading Microsoft's Build Tools installer",
                           "error Could not download Microsoft's Build Tools installer. Check the internet connection, "
                           "or install \"Build Tools for Visual Studio 2026\" from visualstudio.microsoft.com."}));
  std::string log = util::ReadFileText(world.install / L"UserData" / L"logs" / L"setup.log");
  EXPECT_NE(log.find("C++ tools fix: the download failed (curl 28)"), std::string::npos) << log;
  EXPECT_FALSE(std::filesystem::exists(world.install / L"kvr.exe"));
}

struct InstallerCase {
  const char* what;
  void (*change)(testbed::WorldOptions&);
  const char* note;  // what the run says before it would start the installer
};

const InstallerCase kInstallerCases[] = {
    {"clang missing", [](testbed::WorldOptions& o) { o.visual_studio.instances[0].clang = false; },
     "note The clang compiler is not installed (Visual Studio's \"C++ Clang Compiler for Windows\"). Starting "
     "Microsoft's installer."},
    {"the C++ tools too old", [](testbed::WorldOptions& o) { o.visual_studio.instances[0].tools_version = "14.30.30705"; },
     "note The C++ tools are too old (14.30.30705; 14.40 or newer is needed). Starting Microsoft's installer."},
};

// The installer runs elevated, so the shipped program starts only one Microsoft signed: the world's
// stand-in, which no Microsoft root vouches for, never runs, and the run ends saying why. That the
// fixes run and the build goes on is the toolchain tests' part, through their test root.
TEST(PrepareRunTest, AnInstallerMicrosoftDidNotSignIsNeverStarted) {
  for (const InstallerCase& c : kInstallerCases) {
    SCOPED_TRACE(c.what);
    TempFolder temp;
    testbed::World world = ChangedWorld(c.change, temp.path / L"pc");
    ASSERT_EQ(world.error, "");
    ScopedProgramFilesX86 known_x86(world.program_files_x86);
    if (!known_x86.redirected) GTEST_SKIP() << MACHINE_CHANGES_NEEDED("HKLM's ProgramFilesDir (x86) pointed at a test folder");
    PrepareRun run = RunPrepare(world, L"--game " + util::Quote(world.copies[0].wstring()) + Folders(world));
    EXPECT_EQ(run.code, 3);
    EXPECT_EQ(run.lines, (std::vector<std::string>{
                             c.note, "error Visual Studio's setup.exe is not signed by Microsoft, so it was not started."}));
    EXPECT_EQ(util::ReadFileText(testbed::InstallerLog(world.program_files_x86)), "") << "never started";
    EXPECT_FALSE(std::filesystem::exists(world.install / L"kvr.exe"));
  }
}

TEST(PrepareRunTest, AFailingLinkIsReportedWithItsLog) {
  TempFolder temp;
  testbed::World world = testbed::BuildWorld(testbed::BuildableWorldOptions(), temp.path / L"pc");
  ASSERT_EQ(world.error, "");
  world.environment.push_back({L"KVRTB_CLANG_FAIL", L"kvr.exe"});
  PrepareRun run = RunPrepare(world, L"--game " + util::Quote(world.copies[0].wstring()) + Folders(world));
  EXPECT_EQ(run.code, 4);
  ASSERT_FALSE(run.lines.empty());
  EXPECT_EQ(run.lines.back(), "error Putting the game together failed (code 1); see " +
                                  util::WideToUtf8((world.work / L"link.log").wstring()));
}

// Shaders that cannot be prepared do not fail the build: the run ends with the warning, then ready.
TEST(PrepareRunTest, AShaderWarningComesJustBeforeReadyToPlay) {
  TempFolder temp;
  testbed::WorldOptions options = testbed::BuildableWorldOptions();
  options.package.shader_tools = false;
  testbed::World world = testbed::BuildWorld(options, temp.path / L"pc");
  ASSERT_EQ(world.error, "");
  PrepareRun run = RunPrepare(world, L"--game " + util::Quote(world.copies[0].wstring()) + Folders(world));
  ASSERT_EQ(run.code, 0);
  ASSERT_GE(run.lines.size(), 2u);
  EXPECT_EQ(run.lines[run.lines.size() - 2].rfind("note ", 0), 0u) << run.lines[run.lines.size() - 2];
  EXPECT_EQ(run.lines.back(), "progress 1.000 Ready to play");
}

struct RejectCase {
  const char* what;
  void (*change)(testbed::WorldOptions&);
  int32_t code;
  const char* error_text;  // within the one error line
};

const RejectCase kRejectCases[] = {
    {"another game",
     [](testbed::WorldOptions& o) {
       o.copies[0].game.xex_version = 3;
       o.copies[0].game.with_bank = false;
     },
     2, "This is another game."},
    {"another version", [](testbed::WorldOptions& o) { o.copies[0].game.xex_version = 2; }, 2,
     "This is Korvath: Eldrune, but another version of it"},
    {"an incomplete package", [](testbed::WorldOptions& o) { o.package.leave_out = {"bin/orboglue.exe"}; }, 4,
     "This setup is incomplete (bin/orboglue.exe is missing from its sdk folder)."},
};

TEST(PrepareRunTest, RejectionsEndWithTheirCodeAndOneErrorLine) {
  for (const RejectCase& c : kRejectCases) {
    TempFolder temp;
    testbed::World world = ChangedWorld(c.change, temp.path / L"pc");
    ASSERT_EQ(world.error, "") << c.what;
    PrepareRun run = RunPrepare(world, L"--game " + util::Quote(world.copies[0].wstring()) + Folders(world));
    EXPECT_EQ(run.code, c.code) << c.what;
    ASSERT_FALSE(run.lines.empty()) << c.what;
    EXPECT_EQ(run.lines.back().rfind("error ", 0), 0u) << c.what << ": " << run.lines.back();
    EXPECT_NE(run.lines.back().find(c.error_text), std::string::npos) << c.what << ": " << run.lines.back();
    for (size_t i = 0; i + 1 < run.lines.size(); ++i) EXPECT_EQ(run.lines[i].rfind("progress ", 0), 0u) << c.what;
    EXPECT_FALSE(std::filesystem::exists(world.install / L"kvr.exe")) << c.what;
  }
}

// Whatever --jobs says that is not a positive number, the build runs with the automatic count; a
// huge one runs no more workers than there are parts (and never more than 64).
TEST(PrepareRunTest, JobsAreAutomaticForNoPositiveNumberAndBoundedByTheParts) {
  TempFolder temp;
  testbed::World world = testbed::BuildWorld(testbed::BuildableWorldOptions(), temp.path / L"pc");
  ASSERT_EQ(world.error, "");
  struct Case {
    const wchar_t* option;
    int jobs;  // before the bound by the parts
  };
  for (const Case& c : {Case{L" --jobs=0", builder::DefaultJobs()}, Case{L" --jobs=abc", builder::DefaultJobs()},
                        Case{L"", builder::DefaultJobs()}, Case{L" --jobs=-3", builder::DefaultJobs()},
                        Case{L" --jobs=99999999999", 64}}) {
    PrepareRun run = RunPrepare(world, L"--game " + util::Quote(world.copies[0].wstring()) + Folders(world) +
                                           L" --no-shaders" + c.option);
    ASSERT_EQ(run.code, 0) << util::WideToUtf8(c.option) << (run.lines.empty() ? "" : run.lines.back());
    std::string build_log = util::ReadFileText(world.work / L"build.log");
    int parts = 0, at_a_time = 0;
    for (size_t at = build_log.find("compiling "); at != std::string::npos && at_a_time == 0;
         at = build_log.find("compiling ", at + 1)) {
      sscanf(build_log.c_str() + at, "compiling %d parts, %d at a time", &parts, &at_a_time);
    }
    ASSERT_GT(parts, 0) << build_log;
    EXPECT_EQ(at_a_time, std::min(c.jobs, parts)) << util::WideToUtf8(c.option) << build_log;
  }
}

// A game that cannot be recorded as installed is no success for the program that drives us.
TEST(PrepareRunTest, ASetupIniThatCannotBeWrittenIsAnError) {
  TempFolder temp;
  testbed::World world = testbed::BuildWorld(testbed::BuildableWorldOptions(), temp.path / L"pc");
  ASSERT_EQ(world.error, "");
  std::filesystem::create_directories(world.install / L"setup.ini");  // a folder where the file goes
  PrepareRun run = RunPrepare(world, L"--game " + util::Quote(world.copies[0].wstring()) + Folders(world) +
                                         L" --no-shaders");
  EXPECT_EQ(run.code, 4);
  ASSERT_FALSE(run.lines.empty());
  EXPECT_EQ(run.lines.back(), "error Could not write setup.ini into " + util::WideToUtf8(world.install.wstring()) + ".");
  for (const std::string& line : run.lines) EXPECT_NE(line, "progress 1.000 Ready to play");
  EXPECT_TRUE(std::filesystem::exists(world.install / L"kvr.exe"));
}

}  // namespace
