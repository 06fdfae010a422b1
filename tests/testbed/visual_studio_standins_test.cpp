#include <windows.h>

#include <gtest/gtest.h>

#include "lib/visual_studio.h"
#include "support/temp_folder.h"
#include "util/files.h"
#include "util/process.h"
#include "util/text.h"

namespace {

struct ToolRun {
  int32_t code = 0;
  std::string output;
};

ToolRun Start(const std::filesystem::path& program, const std::wstring& arguments) {
  ToolRun run;
  run.code = util::RunProcess(util::Quote(program.wstring()) + L" " + arguments, nullptr, {}, NORMAL_PRIORITY_CLASS,
                              nullptr, &run.output);
  return run;
}

testbed::VsInstanceSetup Product(const std::wstring& folder, const std::string& product_id, bool cpp) {
  testbed::VsInstanceSetup instance;
  instance.folder = folder;
  instance.product_id = product_id;
  instance.cpp = cpp;
  instance.clang = false;
  return instance;
}

struct VisualStudioStandinTest : testing::Test {
  void SetUp() override {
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
  std::filesystem::path Instance(const wchar_t* folder) {
    return program_files_x86 / L"Microsoft Visual Studio" / folder;
  }

  TempFolder temp;
  std::filesystem::path program_files_x86 = temp.path / L"Program Files (x86)";
};

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST_F(VisualStudioStandinTest, VswhereListsTheChosenProducts) {
  ToolRun all = Vswhere(L"-all -prerelease -products * -format text -utf8");
  EXPECT_EQ(all.code, 0);
  EXPECT_EQ(Count(all.output, "\r\ninstanceId: "), 2u);
  EXPECT_NE(all.output.find("installationPath: " + util::WideToUtf8(Instance(L"18\\BuildTools").wstring()) + "\r\n"),
            std::string::npos);
  EXPECT_NE(all.output.find("installationVersion: 18.0.11205.157\r\n"), std::string::npos);

  ToolRun cpp = Vswhere(L"-all -prerelease -products * -requires Microsoft.VisualStudio.Component.VC.Tools.x86.x64 -format text -utf8");
  EXPECT_EQ(Count(cpp.output, "instanceId: "), 1u);
  EXPECT_NE(cpp.output.find("productId: Microsoft.VisualStudio.Product.BuildTools\r\n"), std::string::npos);

  ToolRun editions = Vswhere(L"-nologo -format text");
  EXPECT_EQ(editions.output.rfind("instanceId: ", 0), 0u);
  EXPECT_EQ(Count(editions.output, "instanceId: "), 1u);
  EXPECT_NE(editions.output.find("productId: Microsoft.VisualStudio.Product.Community\r\n"), std::string::npos);

  EXPECT_EQ(Vswhere(L"-format json").code, 87);
  EXPECT_EQ(Vswhere(L"-latest").code, 87);
}

TEST_F(VisualStudioStandinTest, SetupChangesTheInstallationAndLogsItsArguments) {
  std::wstring community = util::Quote(Instance(L"18\\Community").wstring());
  EXPECT_EQ(Setup(L"modify --installPath " + community + L" --add Microsoft.VisualStudio.Workload.NativeDesktop --passive").code, 0);
  EXPECT_EQ(util::ReadFileText(Instance(L"18\\Community") / L"VC\\Auxiliary\\Build\\Microsoft.VCToolsVersion.default.txt"),
            "14.50.35717\r\n");
  EXPECT_TRUE(std::filesystem::exists(Instance(L"18\\Community") /
                                      L"VC\\Redist\\MSVC\\14.50.35717\\x64\\Microsoft.VC143.CRT\\vcruntime140_1.dll"));
  ToolRun cpp = Vswhere(L"-products * -requires Microsoft.VisualStudio.Component.VC.Tools.x86.x64 -format text -utf8");
  EXPECT_EQ(Count(cpp.output, "instanceId: "), 2u);

  EXPECT_EQ(Setup(L"modify --installPath \"C:\\nowhere\" --add x").code, 1);
  EXPECT_EQ(Setup(L"modify --add x").code, 87);
  EXPECT_EQ(Setup(L"repair --installPath " + community).code, 87);
  EXPECT_EQ(util::ReadFileText(testbed::InstallerLog(program_files_x86)),
            "setup.exe modify --installPath " + util::WideToUtf8(community) +
                " --add Microsoft.VisualStudio.Workload.NativeDesktop --passive\n"
                "setup.exe modify --installPath \"C:\\nowhere\" --add x\n"
                "setup.exe modify --add x\nsetup.exe repair --installPath " +
                util::WideToUtf8(community) + "\n");
}

TEST_F(VisualStudioStandinTest, FailingInstallersChangeNothing) {
  SetEnvironmentVariableW(L"KVRTB_VS_INSTALLER_EXIT", L"1602");
  ToolRun run = Setup(L"update --installPath " + util::Quote(Instance(L"18\\BuildTools").wstring()) + L" --passive");
  SetEnvironmentVariableW(L"KVRTB_VS_INSTALLER_EXIT", nullptr);
  EXPECT_EQ(run.code, 1602);
  EXPECT_EQ(Vswhere(L"-products * -format text").output.find("18.1.11312.151"), std::string::npos);

  EXPECT_EQ(Setup(L"update --installPath " + util::Quote(Instance(L"18\\BuildTools").wstring())).code, 0);
  EXPECT_NE(Vswhere(L"-products * -format text").output.find("installationVersion: 18.1.11312.151"), std::string::npos);
}

}  // namespace
