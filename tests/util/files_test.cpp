#include "util/files.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace {

TEST(FilesTest, WriteCreatesFoldersAndReadGivesTheBytesBack) {
  TempFolder temp;
  std::filesystem::path file = temp.path / L"a" / L"b \u00e9" / L"setup.ini";
  std::string bytes("line one\nline two\r\n\0binary\xFF", 29);
  ASSERT_TRUE(util::WriteFileText(file, bytes));
  EXPECT_EQ(util::ReadFileText(file), bytes);
  ASSERT_TRUE(util::WriteFileText(file, "short"));
  EXPECT_EQ(util::ReadFileText(file), "short");
}

TEST(FilesTest, MissingFilesGiveEmptyResults) {
  TempFolder temp;
  EXPECT_EQ(util::ReadFileText(temp.path / L"missing.txt"), "");
  EXPECT_EQ(util::LastWriteTime(temp.path / L"missing.txt"), 0u);
  EXPECT_EQ(util::FolderSize(temp.path / L"missing"), 0u);
}

TEST(FilesTest, WriteToAFolderPathFails) {
  TempFolder temp;
  EXPECT_FALSE(util::WriteFileText(temp.path, "x"));
}

TEST(FilesTest, LastWriteTimeIsTheFileTime) {
  TempFolder temp;
  std::filesystem::path file = temp.path / L"obj.o";
  ASSERT_TRUE(util::WriteFileText(file, "x"));
  HANDLE handle = CreateFileW(file.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  FILETIME stamp{0x12345678, 0x01D9ABCD};
  ASSERT_TRUE(SetFileTime(handle, nullptr, nullptr, &stamp));
  CloseHandle(handle);
  EXPECT_EQ(util::LastWriteTime(file), 0x01D9ABCD12345678ull);
}

TEST(FilesTest, FolderSizeSumsRegularFilesAtAnyDepth) {
  TempFolder temp;
  ASSERT_TRUE(util::WriteFileText(temp.path / L"a.bin", std::string(1000, 'a')));
  ASSERT_TRUE(util::WriteFileText(temp.path / L"d1" / L"b.bin", std::string(20000, 'b')));
  ASSERT_TRUE(util::WriteFileText(temp.path / L"d1" / L"d2" / L"d3" / L"c.bin", std::string(5, 'c')));
  std::filesystem::create_directories(temp.path / L"empty");
  EXPECT_EQ(util::FolderSize(temp.path), 21005u);
  std::atomic<bool> stop{true};
  EXPECT_EQ(util::FolderSize(temp.path, &stop), 0u) << "a stopped walk goes no further";
}

}  // namespace
