#include <windows.h>

#include <gtest/gtest.h>

#include <knownfolders.h>

#include <string>

#include "support/moved_user_folder.h"
#include "support/scoped_env.h"
#include "support/spare_drive.h"
#include "support/temp_folder.h"
#include "util/env.h"
#include "util/files.h"
#include "util/process.h"
#include "util/text.h"

namespace {

namespace fs = std::filesystem;

constexpr wchar_t kCrashIn[] = L"KVR_TEST_CRASH_IN";

// Run again as its own child with kCrashIn set: moves Documents and maps a drive into that folder,
// names the drive in drive.txt and crashes, as a test gone wrong half-way would.
void MoveThenCrash(const fs::path& folder) {
  MovedUserFolder documents(L"Personal", FOLDERID_Documents, folder / L"Documents");
  SpareDrive drive(folder / L"drive");
  ASSERT_TRUE(documents.moved);
  ASSERT_TRUE(util::WriteFileText(folder / L"drive.txt", util::WideToUtf8(drive.root.wstring())));
  volatile int* nowhere = reinterpret_cast<int*>(GetProcAddress(nullptr, "no such function"));
  *nowhere = 1;
}

// A test program that crashes ends at once with the code, naming the test, and puts back what the
// test changed outside its own folders: the user's Documents and a drive letter. Our own move of
// Documents stands for the user's setting, so a put-back that fails leaves nothing of the machine's.
TEST(CrashedTestTest, ACrashPutsBackTheUsersFolderAndTheDriveLetter) {
  std::wstring crash_in = util::GetEnv(kCrashIn);
  if (!crash_in.empty()) return MoveThenCrash(crash_in);
  TempFolder temp;
  MovedUserFolder users(L"Personal", FOLDERID_Documents, temp.path / L"the user's Documents");
  ASSERT_TRUE(users.moved);
  ScopedEnv crash(kCrashIn, (temp.path / L"child").wstring());
  std::string output;
  int32_t code = util::RunProcess(util::Quote(util::ProgramPath().wstring()) +
                                      L" --gtest_filter=CrashedTestTest.ACrashPutsBackTheUsersFolderAndTheDriveLetter",
                                  nullptr, {}, NORMAL_PRIORITY_CLASS, nullptr, &output);
  EXPECT_NE(code, 0);
  EXPECT_NE(output.find("crashed: exception 0xC0000005 at "), std::string::npos) << output;
  EXPECT_NE(output.find(" in CrashedTestTest.ACrashPutsBackTheUsersFolderAndTheDriveLetter"), std::string::npos);
  EXPECT_EQ(util::KnownFolder(FOLDERID_Documents), temp.path / L"the user's Documents");
  std::string drive = util::ReadFileText(temp.path / L"child" / L"drive.txt");
  if (drive.empty()) return;  // no spare letter: nothing to put back
  EXPECT_EQ(GetFileAttributesW(util::Utf8ToWide(drive).c_str()), INVALID_FILE_ATTRIBUTES) << drive << " still maps";
  EXPECT_FALSE(SpareDrive::InUse(static_cast<wchar_t>(drive[0]))) << drive;
}

}  // namespace
