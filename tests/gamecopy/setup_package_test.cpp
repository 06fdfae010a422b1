#include "gamecopy/setup_package.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "support/temp_folder.h"
#include "util/env.h"
#include "util/files.h"

namespace {

using gamecopy::IniValue;
using gamecopy::LoadSetupPackage;

TEST(SetupPackageTest, IniValueRules) {
  struct Case {
    const char* text;
    const char* key;
    const char* value;
  };
  const Case cases[] = {
      {"version=1.0\n", "version", "1.0"},
      {"version=1.0  \r\n", "version", "1.0"},             // trailing spaces and CR go
      {"version=  1.0\n", "version", "  1.0"},             // spaces after '=' stay
      {"version =1.0\n", "version", ""},                   // space before '=' never matches
      {"version=first\nversion=second\n", "version", "first"},
      {"[sdk]\n; version=no\n  version=no\nversion=yes", "version", "yes"},  // key must start the line
      {"Version=upper\n", "version", ""},                  // keys are case-sensitive
      {"versions=1\nversion=2\n", "version", "2"},
      {"", "version", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(IniValue(c.text, c.key), c.value) << c.text;
}

TEST(SetupPackageTest, ReadsACompletePackage) {
  TempFolder temp;
  testbed::SamplePackage sample;
  sample.sdk_ini = "[package]\r\nversion=2.1.0  \r\nmin_msvc_minor=43\r\n"
                           "xex_sha1=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA,,bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb\r\n";
  std::filesystem::path sdk = MakeSdk(sample, temp.path);
  gamecopy::SetupPackage package = LoadSetupPackage(sdk);
  EXPECT_EQ(package.problem, "");
  EXPECT_EQ(package.sdk_folder, sdk);
  EXPECT_EQ(package.package_version, "2.1.0");
  EXPECT_EQ(package.min_tools_minor, 43);
  EXPECT_EQ(package.xex_digests,
            (std::vector<std::string>{"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"}));
}

TEST(SetupPackageTest, DigestsAreNotTrimmedAndToolsMinorReadsLikeAtol) {
  TempFolder temp;
  testbed::SamplePackage sample;
  sample.sdk_ini = "min_msvc_minor=  -7abc\nxex_sha1=abc, def\n";
  gamecopy::SetupPackage package = LoadSetupPackage(MakeSdk(sample, temp.path));
  EXPECT_EQ(package.min_tools_minor, -7);
  EXPECT_EQ(package.xex_digests, (std::vector<std::string>{"abc", " def"}));

  sample.sdk_ini = "min_msvc_minor=forty\nxex_sha1=abc\n";
  EXPECT_EQ(LoadSetupPackage(MakeSdk(sample, temp.path)).min_tools_minor, 0);
}

TEST(SetupPackageTest, NamesTheFirstMissingEntry) {
  struct Case {
    std::vector<const char*> removed;
    const char* named;
  };
  const Case cases[] = {
      {{"sdk.ini"}, "sdk.ini"},
      {{"bin/orboglue.exe", "lib/orboruntime.lib"}, "bin/orboglue.exe"},
      {{"codegen/kvr_config.toml"}, "codegen/kvr_config.toml"},
      {{"include/orboglue/orbo/ppc.h"}, "include/orboglue/orbo/ppc.h"},
      {{"lib/orboruntime.lib"}, "lib/orboruntime.lib"},
      {{"obj/main.cpp.obj"}, "obj/main.cpp.obj"},
      {{"bin/orboruntime.dll"}, "bin/orboruntime.dll"},
  };
  for (const Case& c : cases) {
    TempFolder temp;
    testbed::SamplePackage sample;
    sample.leave_out.assign(c.removed.begin(), c.removed.end());
    gamecopy::SetupPackage package = LoadSetupPackage(MakeSdk(sample, temp.path));
    EXPECT_EQ(package.problem, std::string("This setup is incomplete (") + c.named + " is missing from its sdk folder).");
  }
}

TEST(SetupPackageTest, AFolderCountsAsAnEntryAndNoDigestIsAProblem) {
  TempFolder temp;
  testbed::SamplePackage sample;
  sample.sdk_ini = "version=1\nxex_sha1=,,\n";
  sample.leave_out = {"obj/main.cpp.obj"};
  std::filesystem::path sdk = MakeSdk(sample, temp.path);
  std::filesystem::create_directories(sdk / "obj/main.cpp.obj");
  gamecopy::SetupPackage package = LoadSetupPackage(sdk);
  EXPECT_EQ(package.problem, "This setup is incomplete (sdk.ini names no game version).");
  EXPECT_EQ(package.package_version, "1");
}

TEST(SetupPackageTest, SdkFolderComesFromTheEnvironmentUnchanged) {
  SetEnvironmentVariableW(L"KVR_SETUP_SDK", L"relative\\sdk");
  EXPECT_EQ(gamecopy::SdkFolder(), std::filesystem::path(L"relative\\sdk"));
  SetEnvironmentVariableW(L"KVR_SETUP_SDK", L"");
  EXPECT_EQ(gamecopy::SdkFolder(), util::ProgramFolder() / L"sdk");
  SetEnvironmentVariableW(L"KVR_SETUP_SDK", nullptr);
  EXPECT_EQ(gamecopy::SdkFolder(), util::ProgramFolder() / L"sdk");
}

}  // namespace
