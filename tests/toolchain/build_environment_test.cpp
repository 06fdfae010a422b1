#include "toolchain/build_environment.h"

#include <gtest/gtest.h>

#include <atomic>

#include "support/child_path.h"
#include "support/hang_guard.h"
#include "toolchain_world.h"
#include "util/env.h"
#include "util/log.h"
#include "util/process.h"
#include "util/text.h"

namespace {

using toolchain::BuildEnvironment;

// For example, {L"A=1"} gives A=1 followed by two nulls, and an empty list gives a single null.
BuildEnvironment Block(const std::vector<std::wstring>& entries) {
  BuildEnvironment block;
  for (const std::wstring& entry : entries) {
    block.insert(block.end(), entry.begin(), entry.end());
    block.push_back(L'\0');
  }
  block.push_back(L'\0');
  return block;
}

// Writes each UTF-16 unit as two bytes, low byte first: L"A" gives the bytes 41 00.
std::string Utf16Bytes(const std::wstring& text) {
  std::string bytes;
  for (wchar_t unit : text) {
    bytes += static_cast<char>(unit & 0xff);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

// Lays out one instance with the chosen vcvars behaviour and clang off, and returns the
// vcvars64.bat path inside its 18\BuildTools folder.
std::filesystem::path LayOutVcvars(ToolchainWorld& world, testbed::Vcvars mode) {
  testbed::VsInstanceSetup instance;
  instance.vcvars = mode;
  instance.clang = false;
  world.LayOut({true, {instance}});
  return world.Instance(L"18\\BuildTools") / L"VC\\Auxiliary\\Build\\vcvars64.bat";
}

TEST(BuildEnvironmentTest, CaptureRunsTheBatchFileAndKeepsWhatItSet) {
  ToolchainWorld world;
  std::filesystem::path vcvars = LayOutVcvars(world, testbed::Vcvars::Sets);
  // A variable with a non-ASCII letter, set in this process before the capture, must come through
  // unchanged next to what the batch file set.
  ScopedEnv own(L"KVR_TEST_MARKER", L"kept \u00e9");
  BuildEnvironment block;
  ASSERT_TRUE(toolchain::CaptureBuildEnvironment(vcvars, block));
  std::wstring tools = (world.Instance(L"18\\BuildTools") / L"VC\\Tools\\MSVC\\14.50.35717").wstring() + L"\\";
  EXPECT_EQ(toolchain::GetEnvVar(block, L"VCToolsInstallDir"), tools);
  EXPECT_EQ(toolchain::GetEnvVar(block, L"VCToolsRedistDir"),
            (world.Instance(L"18\\BuildTools") / L"VC\\Redist\\MSVC\\14.50.35717").wstring() + L"\\");
  // An rfind at 0 tests for a prefix: the tools' own folders must come first in INCLUDE, LIB and
  // PATH.
  EXPECT_EQ(toolchain::GetEnvVar(block, L"INCLUDE").rfind(tools + L"include", 0), 0u);
  EXPECT_EQ(toolchain::GetEnvVar(block, L"LIB").rfind(tools + L"lib\\x64", 0), 0u);
  EXPECT_EQ(toolchain::GetEnvVar(block, L"PATH").rfind(tools + L"bin\\Hostx64\\x64;", 0), 0u);
  EXPECT_EQ(toolchain::GetEnvVar(block, L"KVR_TEST_MARKER"), L"kept \u00e9");
  ASSERT_GE(block.size(), 2u);
  EXPECT_EQ(block[block.size() - 1], L'\0');
  EXPECT_EQ(block[block.size() - 2], L'\0');
}

// cmd.exe expands %NAME% even between quotes, and &, ^ and parentheses end or add commands; the
// folder's letters outside ASCII must survive cmd.exe.
TEST(BuildEnvironmentTest, CaptureTakesTheBatchFileFromAnyFolderName) {
  TempFolder temp;
  std::filesystem::path odd = temp.path / L"100% & ^(x) %PATH% \u00e9t\u00e9" / L"Program Files (x86)";
  testbed::VsInstanceSetup instance;
  instance.clang = false;
  ASSERT_EQ(testbed::LayOutVisualStudio(odd, {true, {instance}}), "");
  std::filesystem::path tools = odd / L"Microsoft Visual Studio\\18\\BuildTools\\VC\\Tools\\MSVC\\14.50.35717";
  BuildEnvironment block;
  // The log goes to a file only around the capture, so a failed assertion can show what the
  // capture logged.
  util::SetLogFile(temp.path / L"setup.log");
  bool captured = toolchain::CaptureBuildEnvironment(
      odd / L"Microsoft Visual Studio\\18\\BuildTools\\VC\\Auxiliary\\Build\\vcvars64.bat", block);
  util::SetLogFile({});
  ASSERT_TRUE(captured) << util::ReadFileText(temp.path / L"setup.log");
  EXPECT_EQ(toolchain::GetEnvVar(block, L"VCToolsInstallDir"), tools.wstring() + L"\\");
  EXPECT_EQ(toolchain::GetEnvVar(block, L"LIB").rfind(tools.wstring() + L"\\lib\\x64;", 0), 0u);
  // The SDK's ucrt include folder under the odd path must also come through intact in INCLUDE.
  EXPECT_NE(toolchain::GetEnvVar(block, L"INCLUDE").find(
                testbed::WindowsSdkInclude(testbed::WindowsSdkFolder(odd)).wstring() + L"\\ucrt;"),
            std::string::npos)
      << util::WideToUtf8(toolchain::GetEnvVar(block, L"INCLUDE"));
}

// vcvars64.bat ends with 1 when a helper script fails, though all it set is there to use.
TEST(BuildEnvironmentTest, AnEnvironmentWithEverythingCountsWhateverTheExitCode) {
  ToolchainWorld world;
  std::filesystem::path vcvars = LayOutVcvars(world, testbed::Vcvars::SetsAndFails);
  // Run directly, the batch file ends with 1, yet the capture below still succeeds because the
  // variables a build needs are set.
  ASSERT_EQ(util::RunProcess(util::Quote(util::SystemToolPath(L"cmd.exe").wstring()) + L" /d /c \"" +
                             util::Quote(vcvars.wstring()) + L"\""),
            1)
      << "the batch file ends with 1";
  BuildEnvironment block;
  ASSERT_TRUE(toolchain::CaptureBuildEnvironment(vcvars, block));
  std::wstring tools = (world.Instance(L"18\\BuildTools") / L"VC\\Tools\\MSVC\\14.50.35717").wstring() + L"\\";
  EXPECT_EQ(toolchain::GetEnvVar(block, L"VCToolsInstallDir"), tools);
  EXPECT_EQ(toolchain::GetEnvVar(block, L"LIB").rfind(tools + L"lib\\x64", 0), 0u);
  EXPECT_EQ(toolchain::GetEnvVar(block, L"INCLUDE").rfind(tools + L"include", 0), 0u);
}

// What cannot serve a build is refused, the block is left as it was, and the setup log gets the
// batch file's own words and what was missing.
TEST(BuildEnvironmentTest, AnEnvironmentThatCannotServeABuildIsRefusedAndExplained) {
  // One row per failing behaviour: the missing variables the log must name, and a line of the
  // batch file's own output the log must quote.
  struct Row {
    testbed::Vcvars mode;
    std::string reason;
    std::string said;
  };
  const Row rows[] = {
      {testbed::Vcvars::Fails, "no VCToolsInstallDir, INCLUDE and LIB", "  ERROR: the C++ tools are damaged.\r\n"},
      {testbed::Vcvars::SetsNothing, "no VCToolsInstallDir, INCLUDE and LIB",
       "  ERROR: Cannot determine the C++ tools folder.\r\n"},
      {testbed::Vcvars::SetsButLib, "no LIB", "  [vcvarsall.bat] Environment initialized for: 'x64'\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reason);
    ToolchainWorld world;
    std::filesystem::path vcvars = LayOutVcvars(world, row.mode);
    std::filesystem::path setup_log = world.temp.path / L"setup.log";
    util::SetLogFile(setup_log);
    BuildEnvironment block = Block({L"UNTOUCHED=1"});
    EXPECT_FALSE(toolchain::CaptureBuildEnvironment(vcvars, block));
    util::SetLogFile({});
    // A refused capture must leave the one-entry block exactly as it was.
    EXPECT_EQ(block, Block({L"UNTOUCHED=1"}));
    std::string log = util::ReadFileText(setup_log);
    EXPECT_NE(log.find("vcvars64.bat did not set up the C++ tools (" + row.reason + "); it said:\r\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(row.said), std::string::npos) << log;
  }
  ToolchainWorld world;
  BuildEnvironment block = Block({L"UNTOUCHED=1"});
  // A batch file that does not exist is refused as well, with the block untouched.
  EXPECT_FALSE(toolchain::CaptureBuildEnvironment(world.temp.path / L"missing\\vcvars64.bat", block));
  EXPECT_EQ(block, Block({L"UNTOUCHED=1"}));
}

// As on Windows, a PATH past about 4000 characters makes the batch file's lines too long for cmd.
TEST(BuildEnvironmentTest, ALongPathFailsTheBatchFileAndItsWordsReachTheSetupLog) {
  ToolchainWorld world;
  std::filesystem::path vcvars = LayOutVcvars(world, testbed::Vcvars::Sets);
  std::wstring path = util::GetEnv(L"PATH");
  while (path.size() <= 4000) path += L";C:\\Program Files\\Some Vendor\\Some Tool\\bin";
  ScopedEnv long_path(L"PATH", path);
  std::filesystem::path setup_log = world.temp.path / L"setup.log";
  util::SetLogFile(setup_log);
  BuildEnvironment block;
  EXPECT_FALSE(toolchain::CaptureBuildEnvironment(vcvars, block));
  util::SetLogFile({});
  std::string log = util::ReadFileText(setup_log);
  EXPECT_NE(log.find("  The input line is too long.\r\n"), std::string::npos) << log;
}

// A batch file that would take an hour is ended by the stop, and what it would have set is not taken.
TEST(BuildEnvironmentTest, AStopEndsTheBatchFile) {
  TempFolder temp;
  std::filesystem::path started = temp.path / L"started.txt";
  std::filesystem::path vcvars = temp.path / L"vcvars64.bat";
  ASSERT_TRUE(util::WriteFileText(vcvars, "@echo off\r\necho started> \"" + util::WideToUtf8(started.wstring()) +
                                              "\"\r\n\"" + util::WideToUtf8(TestChildPath().wstring()) +
                                              "\" sleep 3600000\r\nset VCToolsInstallDir=C:\\late\\\r\n"));
  BuildEnvironment block = Block({L"UNTOUCHED=1"});
  std::atomic<bool> stop{false};
  // If guard.Done() turns true, the guard, not the stop, ended cmd.exe; the check below treats
  // that as a failure.
  HangGuard guard(L"cmd.exe", 120);
  bool captured = true;
  {
    // The stopper sets stop once the batch file has written its marker and is held in the long
    // sleep. Leaving this scope ends the stopper before the checks run.
    StopWhen stopper(stop, [&] { return std::filesystem::exists(started); });
    captured = toolchain::CaptureBuildEnvironment(vcvars, block, &stop);
  }
  EXPECT_FALSE(guard.Done()) << "the stop did not end the batch file";
  EXPECT_TRUE(std::filesystem::exists(started)) << "the batch file never ran";
  EXPECT_FALSE(captured);
  EXPECT_EQ(block, Block({L"UNTOUCHED=1"}));
}

TEST(BuildEnvironmentTest, SetOutputSkipsDriveFoldersAndLinesWithoutEquals) {
  // Lines starting with = are skipped, as are empty lines and lines with no =. A bare \n also ends
  // a line, names keep their case, and the last line needs no break. The trailing byte x, half a
  // unit, is dropped.
  std::string output = Utf16Bytes(
      L"=C:=C:\\work\r\n"
      L"ALLUSERSPROFILE=C:\\ProgramData\r\n"
      L"\r\n"
      L"not a variable\r\n"
      L"vctoolsinstalldir=C:\\VS\\Tools\\\r\n"
      L"Path=C:\\bin\n"
      L"LAST=\u0436") + "x";
  BuildEnvironment block;
  toolchain::ReadSetOutput(output, block);
  EXPECT_EQ(block, Block({L"ALLUSERSPROFILE=C:\\ProgramData", L"vctoolsinstalldir=C:\\VS\\Tools\\", L"Path=C:\\bin",
                          L"LAST=\u0436"}));
  // A second call replaces the block's contents instead of adding to them.
  toolchain::ReadSetOutput(Utf16Bytes(L"VCToolsInstallDirX=1\r\nA=2\r\n"), block);
  EXPECT_EQ(block, Block({L"VCToolsInstallDirX=1", L"A=2"}));
}

TEST(BuildEnvironmentTest, ABuildNeedsTheToolsFolderIncludeAndLib) {
  using Names = std::vector<std::wstring>;
  // Names match in any case, and an empty value counts as missing, as LIB= shows. Longer names
  // such as VCToolsInstallDirX or LIBPATH do not count. Missing names come back in the order
  // VCToolsInstallDir, INCLUDE, LIB.
  EXPECT_EQ(toolchain::MissingToolVariables(Block({L"vctoolsinstalldir=C:\\T\\", L"Include=C:\\I", L"lib=C:\\L"})),
            Names{});
  EXPECT_EQ(toolchain::MissingToolVariables(Block({L"VCToolsInstallDir=C:\\T\\", L"INCLUDE=C:\\I", L"LIB="})),
            Names{L"LIB"});
  EXPECT_EQ(toolchain::MissingToolVariables(Block({L"VCToolsInstallDirX=1", L"LIBPATH=C:\\L"})),
            (Names{L"VCToolsInstallDir", L"INCLUDE", L"LIB"}));
}

TEST(BuildEnvironmentTest, PathPrefixRewritesPathInAnyCase) {
  // An existing Path, in any case, is replaced in place by PATH with the prefix and a ; before the
  // old value. With none, PATH=prefix is appended at the end, and PATHEXT is never taken for PATH.
  EXPECT_EQ(toolchain::WithPathPrefix(Block({L"A=1", L"Path=C:\\old", L"PATHEXT=.EXE"}), L"D:\\game"),
            Block({L"A=1", L"PATH=D:\\game;C:\\old", L"PATHEXT=.EXE"}));
  EXPECT_EQ(toolchain::WithPathPrefix(Block({L"A=1", L"PATHEXT=.EXE"}), L"D:\\game"),
            Block({L"A=1", L"PATHEXT=.EXE", L"PATH=D:\\game"}));
  EXPECT_EQ(toolchain::WithPathPrefix(Block({}), L"D:\\game"), Block({L"PATH=D:\\game"}));
}

TEST(BuildEnvironmentTest, SetEnvVarLeavesOneEntryAtTheEnd) {
  // Every entry named KVR_MODE in any case is removed, and a single new one is appended at the end
  // while KVR_MODE_X stays. An empty value still gives the entry A=.
  EXPECT_EQ(toolchain::SetEnvVar(Block({L"kvr_mode=old", L"B=2", L"KVR_MODE_X=3", L"KVR_MODE=older"}), L"KVR_MODE",
                                 L"new"),
            Block({L"B=2", L"KVR_MODE_X=3", L"KVR_MODE=new"}));
  EXPECT_EQ(toolchain::SetEnvVar(Block({}), L"A", L""), Block({L"A="}));
}

TEST(BuildEnvironmentTest, GetEnvVarMatchesWholeNamesInAnyCase) {
  // The first match in block order wins, so path=C:\a beats PATH=C:\b. A missing name and an empty
  // value both give an empty string, and a partial name such as PAT matches nothing.
  BuildEnvironment block = Block({L"PATHEXT=.EXE", L"path=C:\\a", L"PATH=C:\\b", L"EMPTY="});
  EXPECT_EQ(toolchain::GetEnvVar(block, L"Path"), L"C:\\a");
  EXPECT_EQ(toolchain::GetEnvVar(block, L"PATHEXT"), L".EXE");
  EXPECT_EQ(toolchain::GetEnvVar(block, L"EMPTY"), L"");
  EXPECT_EQ(toolchain::GetEnvVar(block, L"MISSING"), L"");
  EXPECT_EQ(toolchain::GetEnvVar(block, L"PAT"), L"");
}

TEST(BuildEnvironmentTest, OwnEnvironmentCopiesThisProcess) {
  ScopedEnv marker(L"KVR_TEST_OWN", L"present");
  // The copy must include a variable set in this process just before, and end with the double
  // null.
  BuildEnvironment block = toolchain::OwnEnvironment();
  EXPECT_EQ(toolchain::GetEnvVar(block, L"KVR_TEST_OWN"), L"present");
  ASSERT_GE(block.size(), 2u);
  EXPECT_EQ(block[block.size() - 1], L'\0');
  EXPECT_EQ(block[block.size() - 2], L'\0');
}

}  // namespace
