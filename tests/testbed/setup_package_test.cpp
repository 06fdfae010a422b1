/*
 * Checks the sample setup package. By default it lays out every required SDK entry, the runtime
 * DLLs, include folders, shader tools and a copy of the built KVRSetup.exe. It uses built testbed
 * programs where they exist and lists the rest as placeholders. It writes sdk.ini naming the
 * sample Default.xex digest. Leaving out entries, shader tools or the setup program, and supplying
 * sdk.ini text, are checked separately.
 */
#include "lib/setup_package.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "lib/sample_game.h"
#include "lib/sha1.h"
#include "support/temp_folder.h"
#include "util/files.h"
#include "util/text.h"

namespace {

// Entries use forward slashes; this turns one into a Windows path under folder.
std::filesystem::path Native(const std::filesystem::path& folder, const std::string& entry) {
  std::wstring path = util::Utf8ToWide(entry);
  std::replace(path.begin(), path.end(), L'/', L'\\');
  return folder / path;
}

TEST(SetupPackage, HoldsEverythingABuildReadsAndAcceptsTheSample) {
  TempFolder temp;
  testbed::PackageLayout layout = testbed::WriteSamplePackage({}, temp.path / L"setup");
  ASSERT_EQ(layout.error, "");
  EXPECT_EQ(layout.sdk, temp.path / L"setup" / L"sdk");
  // Every entry the SDK is required to hold exists after a default write.
  for (const char* entry : testbed::kSdkRequiredEntries) EXPECT_TRUE(std::filesystem::exists(Native(layout.sdk, entry))) << entry;
  for (const wchar_t* dll : {L"orboruntime.dll", L"orbogpu-xenos.dll", L"orboffmpeg.dll", L"orbomspack.dll"}) {
    EXPECT_TRUE(std::filesystem::is_regular_file(layout.sdk / L"bin" / dll));
  }
  for (const wchar_t* include : {L"orboglue", L"simde", L"simde\\simde", L"fmt", L"spdlog"}) {
    EXPECT_TRUE(std::filesystem::is_directory(layout.sdk / L"include" / include));
  }
  EXPECT_TRUE(std::filesystem::is_regular_file(layout.sdk / L"shadertools" / L"prepare_shaders.py"));
  EXPECT_TRUE(std::filesystem::is_regular_file(layout.sdk / L"shadertools" / L"python" / L"python.exe"));
  // setup_exe is a byte copy of KVRSetup.exe from the build's program folder.
  EXPECT_EQ(util::ReadFileText(layout.setup_exe), util::ReadFileText(testbed::BuildProgramFolder() / L"KVRSetup.exe"));

  // Each program is its stand-in when that was built, and is reported as a placeholder otherwise.
  struct Program {
    const char* entry;
    const wchar_t* standin;
  };
  for (Program program : {Program{"sdk/bin/orboglue.exe", L"orboglue.exe"},
                          Program{"sdk/shadertools/python/python.exe", L"python.exe"}}) {
    std::filesystem::path standin = testbed::TestbedProgramFolder() / program.standin;
    // An entry is a placeholder exactly when its testbed program was not built. When it was built,
    // the package holds its bytes.
    bool placeholder = std::find(layout.placeholders.begin(), layout.placeholders.end(), program.entry) !=
                       layout.placeholders.end();
    EXPECT_EQ(placeholder, !std::filesystem::exists(standin)) << program.entry;
    if (!placeholder) {
      EXPECT_EQ(util::ReadFileText(Native(layout.folder, program.entry)), util::ReadFileText(standin));
    }
  }

  // The digest in sdk.ini is the digest of the Default.xex the sample game writes.
  ASSERT_EQ(testbed::WriteSampleGameFolder({}, temp.path / L"game"), "");
  std::string digest = testbed::Sha1Hex(util::ReadFileText(temp.path / L"game" / L"Default.xex"));
  // sdk.ini must be exactly these three lines, so any extra key or different spacing fails.
  EXPECT_EQ(util::ReadFileText(layout.sdk / L"sdk.ini"),
            "version=0.1.1\nmin_msvc_minor=40\nxex_sha1=" + digest + "\n");
}

TEST(SetupPackage, LeavesOutWhatItIsTold) {
  TempFolder temp;
  testbed::SamplePackage package;
  package.leave_out = {"bin/orboglue.exe", "lib/orboruntime.lib"};
  package.shader_tools = false;
  package.setup_program = false;
  package.sdk_ini = "[sdk]\r\nversion = 2\r\n";
  testbed::PackageLayout layout = testbed::WriteSamplePackage(package, temp.path);
  ASSERT_EQ(layout.error, "");
  for (const char* entry : testbed::kSdkRequiredEntries) {
    // Only the two left-out entries are missing; the rest are still written.
    bool left_out = std::string(entry) == "bin/orboglue.exe" || std::string(entry) == "lib/orboruntime.lib";
    EXPECT_EQ(std::filesystem::exists(Native(layout.sdk, entry)), !left_out) << entry;
  }
  EXPECT_FALSE(std::filesystem::exists(layout.sdk / L"shadertools"));
  EXPECT_FALSE(std::filesystem::exists(layout.setup_exe));
  // Supplied sdk.ini text is written unchanged, CRLF endings included.
  EXPECT_EQ(util::ReadFileText(layout.sdk / L"sdk.ini"), package.sdk_ini);
}

}  // namespace
