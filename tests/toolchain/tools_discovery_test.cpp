#include "toolchain/tools_discovery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "support/hang_guard.h"
#include "toolchain_world.h"
#include "util/files.h"
#include "util/text.h"

namespace {

using toolchain::ToolsFix;

constexpr char kCommunity[] = "Microsoft.VisualStudio.Product.Community";
constexpr char kBuildTools[] = "Microsoft.VisualStudio.Product.BuildTools";
constexpr char kNotInstalled[] = "Microsoft C++ Build Tools are not installed.";
constexpr char kNoCpp[] = "Visual Studio is installed without its C++ tools (\"Desktop development with C++\").";
constexpr char kNoVs2026[] = "No Visual Studio 2026 with its C++ tools is installed.";
constexpr char kNoClang[] = "The clang compiler is not installed (Visual Studio's \"C++ Clang Compiler for Windows\").";
constexpr char kIncomplete[] = "Visual Studio's installation is incomplete.";

testbed::VsInstanceSetup WithoutCpp(const std::wstring& folder, const std::string& product, const std::string& version) {
  testbed::VsInstanceSetup instance = Instance(folder, product, version);
  instance.cpp = false;
  instance.clang = false;
  return instance;
}

testbed::VsInstanceSetup WithTools(const std::wstring& folder, const std::string& version, const std::string& tools,
                                   bool clang = true) {
  testbed::VsInstanceSetup instance = Instance(folder, kCommunity, version);
  instance.tools_version = tools;
  instance.clang = clang;
  return instance;
}

// An install cut short: its C++ tools, vcvars64.bat and clang are in place, but vswhere says isComplete: 0.
testbed::VsInstanceSetup CutShort(const std::wstring& folder, const std::string& product) {
  testbed::VsInstanceSetup instance = Instance(folder, product, "18.0.1");
  instance.complete = false;
  return instance;
}

struct FailureRow {
  const char* name;
  bool installer;
  std::vector<testbed::VsInstanceSetup> instances;
  int32_t min_minor;
  std::string problem;
  ToolsFix fix;
  std::wstring vs_folder;  // the instance the fix names; empty for none
};

TEST(ToolsDiscoveryTest, EveryFailureNamesItsProblemAndFix) {
  std::string too_old_44 = "The C++ tools are too old (14.44.35207; 14.50 or newer is needed).";
  std::vector<FailureRow> rows = {
      {"no vswhere", false, {}, 0, kNotInstalled, ToolsFix::InstallBuildTools, L""},
      {"empty list", true, {}, 0, kNotInstalled, ToolsFix::InstallBuildTools, L""},
      {"2026 without C++", true, {WithoutCpp(L"18\\Community", kCommunity, "18.0.1")}, 0, kNoCpp, ToolsFix::AddCpp,
       L"18\\Community"},
      {"only 2022 without C++", true, {WithoutCpp(L"2022\\Community", kCommunity, "17.14.5")}, 0, kNoVs2026,
       ToolsFix::InstallBuildTools, L""},
      {"too old in 2022, 2026 without C++", true,
       {WithTools(L"2022\\Community", "17.14.5", "14.44.35207"), WithoutCpp(L"18\\BuildTools", kBuildTools, "18.0.1")},
       50, too_old_44, ToolsFix::AddCpp, L"18\\BuildTools"},
      {"too old in 2022 alone", true, {WithTools(L"2022\\Community", "17.14.5", "14.44.35207")}, 50, too_old_44,
       ToolsFix::InstallBuildTools, L"2022\\Community"},
      {"too old in 2026", true, {WithTools(L"18\\Community", "18.0.1", "14.44.35207")}, 50, too_old_44,
       ToolsFix::UpdateVisualStudio, L"18\\Community"},
      {"no clang in 2026", true, {WithTools(L"18\\Community", "18.0.1", "14.50.35717", false)}, 50, kNoClang,
       ToolsFix::AddClang, L"18\\Community"},
      {"no clang in 2022", true, {WithTools(L"2022\\Community", "17.14.5", "14.44.35207", false)}, 0, kNoClang,
       ToolsFix::InstallBuildTools, L"2022\\Community"},
      {"an install cut short", true, {CutShort(L"18\\BuildTools", kBuildTools)}, 0, kIncomplete,
       ToolsFix::RepairVisualStudio, L"18\\BuildTools"},
      {"an install cut short beside a 2026 without C++", true,
       {WithoutCpp(L"18\\Community", kCommunity, "18.0.1"), CutShort(L"18\\BuildTools", kBuildTools)}, 0, kIncomplete,
       ToolsFix::RepairVisualStudio, L"18\\BuildTools"},
  };
  for (const FailureRow& row : rows) {
    SCOPED_TRACE(row.name);
    ToolchainWorld world;
    world.LayOut({row.installer, row.instances});
    toolchain::ToolsInfo info = toolchain::DiscoverTools(row.min_minor);
    EXPECT_EQ(info.problem, row.problem);
    EXPECT_EQ(info.fix, row.fix);
    EXPECT_EQ(info.vs_path, row.vs_folder.empty() ? std::filesystem::path() : world.Instance(row.vs_folder));
    EXPECT_TRUE(info.clang_path.empty());
  }
}

TEST(ToolsDiscoveryTest, ReadyToolsAreDescribedWhole) {
  ToolchainWorld world;
  testbed::VsInstanceSetup instance = WithTools(L"18\\Community", "18.0.1", "14.50.35717");
  instance.clang_version = "20.1.8";
  world.LayOut({true, {instance}});
  toolchain::ToolsInfo info = toolchain::DiscoverTools(44);
  EXPECT_TRUE(info.cpp_ready);
  EXPECT_EQ(info.problem, "");
  EXPECT_EQ(info.fix, ToolsFix::None);
  EXPECT_EQ(info.tools_version, "14.50.35717");
  EXPECT_EQ(info.vcvars_path, world.Instance(L"18\\Community") / L"VC\\Auxiliary\\Build\\vcvars64.bat");
  EXPECT_EQ(info.clang_path, world.Instance(L"18\\Community") / L"VC\\Tools\\Llvm\\x64\\bin\\clang++.exe");
  EXPECT_EQ(info.clang_version, "20.1.8");
  EXPECT_EQ(info.vs_path, world.Instance(L"18\\Community"));
  EXPECT_EQ(info.vs_product_id, kCommunity);
  EXPECT_EQ(toolchain::FixButtonLabel(info), "");
}

// Complete tools elsewhere are taken; the install cut short is not looked at.
TEST(ToolsDiscoveryTest, AnIncompleteInstanceIsNeverChosen) {
  ToolchainWorld world;
  testbed::VsInstanceSetup cut_short = CutShort(L"18\\Preview", kCommunity);
  cut_short.tools_version = "14.51.36000";
  world.LayOut({true, {cut_short, WithTools(L"18\\Community", "18.0.1", "14.50.35717")}});
  toolchain::ToolsInfo info = toolchain::DiscoverTools(50);
  EXPECT_TRUE(toolchain::ToolsUsable(info)) << info.problem;
  EXPECT_EQ(info.vs_path, world.Instance(L"18\\Community"));
  EXPECT_EQ(info.tools_version, "14.50.35717");
}

TEST(ToolsDiscoveryTest, MinimumFromTheEnvironmentReplacesThePackagesOne) {
  ToolchainWorld world;
  world.LayOut({true, {WithTools(L"18\\Community", "18.0.1", "14.44.35207")}});
  ScopedEnv minimum(L"KVR_SETUP_MIN_MSVC", L"50");
  toolchain::ToolsInfo info = toolchain::DiscoverTools(0);
  EXPECT_FALSE(info.cpp_ready);
  EXPECT_EQ(info.problem, "The C++ tools are too old (14.44.35207; 14.50 or newer is needed).");
  ScopedEnv lower(L"KVR_SETUP_MIN_MSVC", L" 30");
  EXPECT_TRUE(toolchain::DiscoverTools(50).cpp_ready);
}

TEST(ToolsDiscoveryTest, BuildToolsAreTheCandidateForAddingCpp) {
  ToolchainWorld world;
  world.LayOut({true,
                {WithoutCpp(L"18\\Community", kCommunity, "18.0.1"), WithoutCpp(L"18\\BuildTools", kBuildTools, "18.0.1"),
                 WithoutCpp(L"18\\Professional", "Microsoft.VisualStudio.Product.Professional", "18.0.1")}});
  toolchain::ToolsInfo info = toolchain::DiscoverTools(0);
  EXPECT_EQ(info.fix, ToolsFix::AddCpp);
  EXPECT_EQ(info.vs_path, world.Instance(L"18\\BuildTools"));
  EXPECT_EQ(info.vs_product_id, kBuildTools);
  EXPECT_EQ(toolchain::FixButtonLabel(info), "Add C++ for me");
}

TEST(ToolsDiscoveryTest, ToolsWithoutVcvarsAreNeverChosen) {
  ToolchainWorld world;
  testbed::VsInstanceSetup newer = WithTools(L"18\\Enterprise", "18.0.1", "14.51.1");
  newer.vcvars_file = false;
  world.LayOut({true, {newer, WithTools(L"18\\Community", "18.0.1", "14.50.35717")}});
  toolchain::ToolsInfo info = toolchain::DiscoverTools(0);
  EXPECT_TRUE(info.cpp_ready);
  EXPECT_EQ(info.vs_path, world.Instance(L"18\\Community"));
  EXPECT_EQ(info.tools_version, "14.50.35717");

  ToolchainWorld alone;
  alone.LayOut({true, {newer}});
  EXPECT_EQ(toolchain::DiscoverTools(0).problem, kNoVs2026);
}

TEST(ToolsDiscoveryTest, HighestMinorWinsAndTheFirstListedKeepsATie) {
  ToolchainWorld world;
  world.LayOut({true,
                {WithTools(L"18\\A", "18.0.1", "14.48.1"), WithTools(L"18\\B", "18.0.1", "14.50.2"),
                 WithTools(L"18\\C", "18.0.1", "14.50.3"), WithTools(L"18\\D", "18.0.1", "15.60.1")}});
  toolchain::ToolsInfo info = toolchain::DiscoverTools(0);
  EXPECT_EQ(info.vs_path, world.Instance(L"18\\B"));
  EXPECT_EQ(info.tools_version, "14.50.2");
}

TEST(ToolsDiscoveryTest, ClangUnderProgramFilesCountsOnlyWithLldLink) {
  ToolchainWorld world;
  world.LayOut({true, {WithTools(L"18\\Community", "18.0.1", "14.50.35717", false)}});
  std::filesystem::path llvm = world.program_files / L"LLVM" / L"bin";
  std::filesystem::create_directories(llvm);
  std::filesystem::copy_file(StandinFolder() / L"clang++.exe", llvm / L"clang++.exe");
  EXPECT_EQ(toolchain::DiscoverTools(0).problem, kNoClang);

  std::filesystem::copy_file(StandinFolder() / L"lld-link.exe", llvm / L"lld-link.exe");
  toolchain::ToolsInfo info = toolchain::DiscoverTools(0);
  EXPECT_EQ(info.clang_path, llvm / L"clang++.exe");
  EXPECT_EQ(info.problem, "");
}

TEST(ToolsDiscoveryTest, ConfiguredClangWithoutLldLinkIsSkipped) {
  ToolchainWorld world;
  world.LayOut({true, {WithTools(L"18\\Community", "18.0.1", "14.50.35717")}});
  std::filesystem::path lonely = world.temp.path / L"lonely" / L"clang++.exe";
  std::filesystem::create_directories(lonely.parent_path());
  std::filesystem::copy_file(StandinFolder() / L"clang++.exe", lonely);
  ScopedEnv configured(L"KVR_SETUP_CLANG", lonely.wstring());
  std::filesystem::path bundled = world.Instance(L"18\\Community") / L"VC\\Tools\\Llvm\\x64\\bin\\clang++.exe";
  EXPECT_EQ(toolchain::DiscoverTools(0).clang_path, bundled);

  std::filesystem::copy_file(StandinFolder() / L"lld-link.exe", lonely.parent_path() / L"lld-link.exe");
  EXPECT_EQ(toolchain::DiscoverTools(0).clang_path, lonely);
}

TEST(ToolsDiscoveryTest, ClangWithoutAVersionLineStillCounts) {
  ToolchainWorld world;
  world.LayOut({true, {WithTools(L"18\\Community", "18.0.1", "14.50.35717")}});
  ScopedEnv output(L"KVRTB_CLANG_VERSION_OUTPUT", L"LLVM compiler (testbed build)");
  toolchain::ToolsInfo info = toolchain::DiscoverTools(0);
  EXPECT_TRUE(info.cpp_ready);
  EXPECT_FALSE(info.clang_path.empty());
  EXPECT_EQ(info.clang_version, "");
}

// A clang that cannot answer --version (damaged, or not started) has no known version: the tools are
// not usable, rather than usable with an empty version that would count as a new compiler.
TEST(ToolsDiscoveryTest, AClangThatDoesNotRunIsNotUsable) {
  struct Case {
    const char* what;
    const wchar_t* standin;  // the program that stands where clang++.exe should be; none: a text file
    int code;
    const wchar_t* folder;
    const char* version;
    ToolsFix fix;
  };
  for (const Case& c : {Case{"not a program", nullptr, -1, L"18\\Community", "18.0.1", ToolsFix::AddClang},
                        Case{"failing --version", L"orboglue.exe", 2, L"2022\\Community", "17.14.5",
                             ToolsFix::InstallBuildTools}}) {
    ToolchainWorld world;
    world.LayOut({true, {WithTools(c.folder, c.version, "14.50.35717")}});
    std::filesystem::path clang = world.Instance(c.folder) / L"VC\\Tools\\Llvm\\x64\\bin\\clang++.exe";
    if (c.standin) {
      std::filesystem::copy_file(StandinFolder() / c.standin, clang, std::filesystem::copy_options::overwrite_existing);
    } else {
      ASSERT_TRUE(util::WriteFileText(clang, "not a program")) << c.what;
    }
    toolchain::ToolsInfo info = toolchain::DiscoverTools(0);
    EXPECT_TRUE(info.cpp_ready) << c.what;
    EXPECT_TRUE(info.clang_path.empty()) << c.what;
    EXPECT_FALSE(toolchain::ToolsUsable(info)) << c.what;
    EXPECT_EQ(info.problem, util::Format("The clang compiler is installed but does not run (clang++ --version ended "
                                         "with code %d).",
                                         c.code))
        << c.what;
    EXPECT_EQ(info.fix, c.fix) << c.what;
  }
}

TEST(ToolsDiscoveryTest, InstallationPathsArriveAsUnicode) {
  ToolchainWorld world;
  world.LayOut({true, {WithTools(L"18\\\u00c9dition \u0436", "18.0.1", "14.50.35717")}});
  toolchain::ToolsInfo info = toolchain::DiscoverTools(0);
  EXPECT_EQ(info.vs_path, world.Instance(L"18\\\u00c9dition \u0436"));
  EXPECT_TRUE(info.cpp_ready);
}

TEST(ToolsDiscoveryTest, VswhereTextIsReadLineByLine) {
  std::string output =
      "Visual Studio Locator\r\n"
      "productId: before any instance\r\n"
      "\r\n"
      "instanceId: a1\r\n"
      "installationPath: C:\\VS\\A  \r\n"
      "installationVersion: 18.0.11205.157\r\n"
      "productId: Microsoft.VisualStudio.Product.BuildTools\r\n"
      "displayName:no space\n"
      "x\n"
      "instanceId: b2\n"
      "installationVersion: junk\n"
      "installationPath: C:\\VS\\B";
  std::vector<toolchain::VsInstance> instances = toolchain::ParseVsInstances(output);
  ASSERT_EQ(instances.size(), 2u);
  EXPECT_EQ(instances[0].installation_path, std::filesystem::path(L"C:\\VS\\A"));
  EXPECT_EQ(instances[0].major_version, 18);
  EXPECT_EQ(instances[0].product_id, kBuildTools);
  EXPECT_FALSE(instances[0].has_cpp);
  EXPECT_EQ(instances[1].installation_path, std::filesystem::path(L"C:\\VS\\B"));
  EXPECT_EQ(instances[1].major_version, 0);
  EXPECT_EQ(instances[1].product_id, "");
}

TEST(ToolsDiscoveryTest, OnlyAnInstanceCompleteAndLaunchableCounts) {
  struct Row {
    const char* lines;
    bool complete;
  };
  const Row rows[] = {{"isComplete: 1\r\nisLaunchable: 1\r\n", true},
                      {"isComplete: 1\r\nisLaunchable: 0\r\n", true},
                      {"isComplete: 0\r\nisLaunchable: 1\r\n", false},
                      {"isComplete: 0\r\nisLaunchable: 0\r\n", false},
                      {"isComplete: 1\r\n", false},
                      {"isLaunchable: 1\r\n", true},
                      {"", false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.lines);
    std::vector<toolchain::VsInstance> instances =
        toolchain::ParseVsInstances(std::string("instanceId: a1\r\ninstallationPath: C:\\VS\\A\r\n") + row.lines);
    ASSERT_EQ(instances.size(), 1u);
    EXPECT_EQ(toolchain::InstanceComplete(instances[0]), row.complete);
  }
}

TEST(ToolsDiscoveryTest, InstallerFolderFollowsProgramFilesX86) {
  ScopedEnv x86(L"ProgramFiles(x86)", L"D:\\Apps (x86)");
  EXPECT_EQ(toolchain::VsInstallerFolder(), std::filesystem::path(L"D:\\Apps (x86)\\Microsoft Visual Studio\\Installer"));
  ScopedEnv empty(L"ProgramFiles(x86)", L"");
  EXPECT_EQ(toolchain::VsInstallerFolder(),
            std::filesystem::path(L"C:\\Program Files (x86)\\Microsoft Visual Studio\\Installer"));
}

TEST(ToolsDiscoveryTest, ButtonLabels) {
  std::vector<std::pair<ToolsFix, std::string>> table = {{ToolsFix::None, ""},
                                                         {ToolsFix::InstallBuildTools, "Install for me"},
                                                         {ToolsFix::UpdateVisualStudio, "Update for me"},
                                                         {ToolsFix::AddCpp, "Add C++ for me"},
                                                         {ToolsFix::AddClang, "Add clang for me"},
                                                         {ToolsFix::RepairVisualStudio, "Repair for me"}};
  for (const auto& [fix, label] : table) {
    toolchain::ToolsInfo info;
    info.fix = fix;
    EXPECT_EQ(toolchain::FixButtonLabel(info), label);
  }
}

TEST(ToolsDiscoveryTest, ToolsAreUsableOnlyWithCppAndClang) {
  toolchain::ToolsInfo tools;
  EXPECT_FALSE(toolchain::ToolsUsable(tools));
  tools.cpp_ready = true;
  EXPECT_FALSE(toolchain::ToolsUsable(tools)) << "no clang";
  tools.clang_path = L"C:\\VS\\VC\\Tools\\Llvm\\x64\\bin\\clang++.exe";
  EXPECT_TRUE(toolchain::ToolsUsable(tools));
  tools.cpp_ready = false;
  EXPECT_FALSE(toolchain::ToolsUsable(tools)) << "clang without the C++ tools";
}

// vswhere takes an hour to answer here; only the stop ends the search, and nothing starts after it.
TEST(ToolsDiscoveryTest, AStopEndsTheSearchAndStartsNoOtherProgram) {
  struct Row {
    const char* name;
    bool stop_first;
    size_t vswhere_runs;
  };
  for (const Row& row : {Row{"stopped before", true, 0}, Row{"stopped while vswhere runs", false, 1}}) {
    SCOPED_TRACE(row.name);
    ToolchainWorld world;
    world.LayOut({true, {WithTools(L"18\\Community", "18.0.1", "14.50.35717")}});
    std::filesystem::path runs = world.temp.path / L"vswhere.log";
    ScopedEnv log(L"KVRTB_VSWHERE_LOG", runs.wstring());
    ScopedEnv slow(L"KVRTB_VSWHERE_SLEEP_MS", L"3600000");
    std::atomic<bool> stop{row.stop_first};
    HangGuard guard(L"vswhere.exe", 120);
    toolchain::ToolsInfo info;
    {
      StopWhen stopper(stop, [&] { return row.stop_first || std::filesystem::exists(runs); });
      info = toolchain::DiscoverTools(0, &stop);
    }
    EXPECT_FALSE(guard.Done()) << "the stop did not end vswhere";
    EXPECT_EQ(info.problem, "The search for the C++ tools was stopped.");
    EXPECT_EQ(info.fix, ToolsFix::None);
    EXPECT_FALSE(toolchain::ToolsUsable(info));
    std::string text = util::ReadFileText(runs);
    EXPECT_EQ(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')), row.vswhere_runs) << text;
  }
}

}  // namespace
