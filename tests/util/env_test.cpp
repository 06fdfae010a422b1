#include "util/env.h"

#include <windows.h>

#include <knownfolders.h>

#include <gtest/gtest.h>

#include "support/child_path.h"
#include "support/moved_user_folder.h"
#include "support/temp_folder.h"
#include "util/process.h"
#include "util/text.h"

namespace {

TEST(EnvTest, GetEnvReturnsValuesBelow2048UnitsOnly) {
  std::wstring fits(2047, L'a');
  std::wstring too_long(2048, L'b');
  ASSERT_TRUE(SetEnvironmentVariableW(L"KVR_TEST_FITS", fits.c_str()));
  ASSERT_TRUE(SetEnvironmentVariableW(L"KVR_TEST_TOO_LONG", too_long.c_str()));
  ASSERT_TRUE(SetEnvironmentVariableW(L"KVR_TEST_EMPTY", L""));
  EXPECT_EQ(util::GetEnv(L"KVR_TEST_FITS"), fits);
  EXPECT_EQ(util::GetEnv(L"KVR_TEST_TOO_LONG"), L"");
  EXPECT_EQ(util::GetEnv(L"KVR_TEST_EMPTY"), L"");
  EXPECT_EQ(util::GetEnv(L"KVR_TEST_NEVER_SET"), L"");
}

TEST(EnvTest, ProgramPathNamesThisTestProgram) {
  EXPECT_EQ(util::AsciiLower(util::WideToUtf8(util::ProgramPath().filename().wstring())), "util_tests.exe");
  EXPECT_TRUE(std::filesystem::exists(util::ProgramFolder() / L"util_tests.exe"));
}

// The sandbox value is read once per process, so each case runs in a child process with its own
// environment block that prints what DataFolder answered.
std::string DataFolderOfChild(const std::wstring& sandbox_entry) {
  std::wstring block;
  wchar_t* own = GetEnvironmentStringsW();
  for (const wchar_t* entry = own; *entry; entry += wcslen(entry) + 1) {
    if (_wcsnicmp(entry, L"KVR_SETUP_SANDBOX=", 18) != 0) block += std::wstring(entry) + L'\0';
  }
  FreeEnvironmentStringsW(own);
  if (!sandbox_entry.empty()) block += sandbox_entry + L'\0';
  block += L'\0';
  std::string output;
  util::RunProcess(TestChildCommand(L"data-folder"), block.c_str(), {}, NORMAL_PRIORITY_CLASS, nullptr, &output);
  return output;
}

TEST(EnvTest, DataFolderUsesTheSandboxAndCreatesIt) {
  TempFolder temp;
  std::filesystem::path sandbox = temp.path / L"sand \u00e9";
  std::string answer = DataFolderOfChild(L"KVR_SETUP_SANDBOX=" + sandbox.wstring());
  EXPECT_EQ(answer, util::WideToUtf8((sandbox / L"local").wstring()));
  EXPECT_TRUE(std::filesystem::is_directory(sandbox / L"local"));
}

// The user's Local AppData is moved into the test's folder first: the data folder is made there.
TEST(EnvTest, DataFolderWithoutSandboxIsInLocalAppData) {
  TempFolder temp;
  MovedUserFolder local(L"Local AppData", FOLDERID_LocalAppData, temp.path / L"AppData" / L"Local");
  ASSERT_TRUE(local.moved) << "the user's own Local AppData is no test's to fill";
  std::filesystem::path expected = temp.path / L"AppData" / L"Local" / L"KorvathEldrunePC";
  for (const wchar_t* entry : {L"", L"KVR_SETUP_SANDBOX="}) {
    SCOPED_TRACE(util::WideToUtf8(entry));
    EXPECT_EQ(DataFolderOfChild(entry), util::WideToUtf8(expected.wstring()));
    EXPECT_TRUE(std::filesystem::is_directory(expected));
    std::filesystem::remove(expected);
  }
}

}  // namespace
