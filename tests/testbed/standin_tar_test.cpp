#include <gtest/gtest.h>

#include "lib/zip_writer.h"
#include "standin_support.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

struct Unpacking {
  // tar gets only the archive's path, so members go to the working folder `into`.
  int32_t Run(const std::string& archive) {
    util::WriteFileText(temp.path / L"archive.zip", archive);
    fs::create_directories(into);
    return RunStandin(L"tar.exe", L"-xf " + util::Quote((temp.path / L"archive.zip").wstring()), into).code;
  }
  TempFolder temp;
  fs::path into = temp.path / L"into";
};

TEST(StandinTarTest, UnpacksStoredAndDeflatedMembersIntoTheCurrentFolder) {
  Unpacking unpacking;
  std::string big(100000, 'k');
  // Every seventh byte cycles through the alphabet, so the big member is not one repeated byte.
  for (size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>('a' + i % 26);
  // Covers a folder entry, an empty member and a UTF-8 name, which must come out as the matching
  // wide name.
  ASSERT_EQ(unpacking.Run(testbed::ZipArchive({{"V2/", "", false},
                                               {"V2/KVRSetup.exe", "MZ stored", false},
                                               {"V2/sdk/bin/orboglue.exe", big, true},
                                               {"V2/empty.txt", "", true},
                                               {"V2/n\xC3\xA4me.txt", "utf-8", true}})),
            0);
  EXPECT_EQ(util::ReadFileText(unpacking.into / L"V2" / L"KVRSetup.exe"), "MZ stored");
  EXPECT_EQ(util::ReadFileText(unpacking.into / L"V2" / L"sdk" / L"bin" / L"orboglue.exe"), big);
  EXPECT_TRUE(fs::exists(unpacking.into / L"V2" / L"empty.txt"));
  EXPECT_TRUE(fs::exists(unpacking.into / L"V2" / L"n\u00e4me.txt"));
}

// As Windows' own tar.exe, it reads its command line in the ANSI code page: an archive named with
// letters the code page lacks cannot be opened by that name, and a relative ASCII name can.
TEST(StandinTarTest, AnArchiveNamedOutsideTheAnsiCodePageCannotBeOpened) {
  wchar_t letter = L'\u0416';
  BOOL lost = FALSE;
  char converted[8];
  // `lost` is set when the letter has no form in the ANSI code page; only then can the test show
  // the failure.
  WideCharToMultiByte(CP_ACP, 0, &letter, 1, converted, sizeof(converted), nullptr, &lost);
  if (!lost) GTEST_SKIP() << "this system's ANSI code page holds Cyrillic";
  TempFolder temp;
  fs::path user = temp.path / L"\u0416\u0430\u043d\u043d\u0430 \u9648";
  fs::path into = user / L"V2";
  fs::create_directories(into);
  ASSERT_TRUE(util::WriteFileText(user / L"V2.zip", testbed::ZipArchive({{"KVRSetup.exe", "MZ", false}})));
  StandinRun by_path = RunStandin(L"tar.exe", L"-xf " + util::Quote((user / L"V2.zip").wstring()), into);
  EXPECT_NE(by_path.code, 0);
  EXPECT_NE(by_path.output.find("Error opening archive: Failed to open"), std::string::npos) << by_path.output;
  EXPECT_FALSE(fs::exists(into / L"KVRSetup.exe"));
  // The same archive opens by a relative ASCII name from inside the folder.
  EXPECT_EQ(RunStandin(L"tar.exe", L"-xf \"..\\V2.zip\"", into).code, 0);
  EXPECT_EQ(util::ReadFileText(into / L"KVRSetup.exe"), "MZ");
}

TEST(StandinTarTest, DamagedArchivesFail) {
  std::string good = testbed::ZipArchive({{"a.txt", std::string(5000, 'a'), true}, {"b.txt", "bbbb", false}});
  std::string flipped = good;
  flipped[40] = static_cast<char>(flipped[40] ^ 0x55);  // inside a's deflated data
  std::string wrong_crc = good;
  wrong_crc[14] = static_cast<char>(wrong_crc[14] ^ 1);  // both copies of a's CRC
  // In the ZIP format the CRC sits at offset 14 of a local header and at offset 16 of a central
  // directory header, which starts with PK\x01\x02. Both are flipped, so they agree with each
  // other but not with the data.
  size_t central = good.find(std::string("PK\x01\x02", 4));
  wrong_crc[central + 16] = static_cast<char>(wrong_crc[central + 16] ^ 1);
  // A cut tail, only the first 30 bytes, corrupted data, agreeing but wrong CRCs and plain text
  // must each fail.
  for (const std::string& archive : {good.substr(0, good.size() - 30), good.substr(0, 30), flipped, wrong_crc,
                                     std::string("not a zip at all, just text")}) {
    Unpacking unpacking;
    EXPECT_NE(unpacking.Run(archive), 0);
  }
  Unpacking missing;
  fs::create_directories(missing.into);
  // A missing archive fails too.
  EXPECT_NE(RunStandin(L"tar.exe", L"-xf " + util::Quote((missing.temp.path / L"none.zip").wstring()), missing.into).code, 0);
}

TEST(StandinTarTest, NeverWritesOutsideTheCurrentFolder) {
  // Parent steps, backslash forms, rooted names and drive-relative or drive-absolute names must
  // all be refused.
  for (const char* name : {"../escaped.txt", "sub/../../escaped.txt", "..\\escaped.txt", "/escaped.txt",
                           "\\escaped.txt", "C:escaped.txt", "C:/escaped.txt"}) {
    Unpacking unpacking;
    EXPECT_NE(unpacking.Run(testbed::ZipArchive({{"inside.txt", "in", false}, {name, "out", false}})), 0) << name;
    EXPECT_FALSE(fs::exists(unpacking.temp.path / L"escaped.txt")) << name;
    EXPECT_FALSE(fs::exists(unpacking.into / L"inside.txt")) << name;  // refused before anything is written
  }
}

}  // namespace
