#include "util/files.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "support/folder_link.h"
#include "support/temp_folder.h"
#include "util/file_system.h"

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
  std::filesystem::path deep = temp.path / L"d1";
  for (int i = 0; i < 30; ++i) deep /= L"a_folder_name_of_ten";
  ASSERT_TRUE(util::MakeFolders(deep).ok);
  ASSERT_TRUE(util::WriteFileText(util::LongPath(deep / L"far.bin"), std::string(300, 'f')));
  EXPECT_EQ(util::FolderSize(temp.path), 21305u) << "a file past 260 characters counts";
  // A link back up the tree is neither followed nor counted.
  ASSERT_TRUE(MakeFolderLink(temp.path / L"d1" / L"up", temp.path));
  EXPECT_EQ(util::FolderSize(temp.path), 21305u);
  RemoveFolderLink(temp.path / L"d1" / L"up");
  std::atomic<bool> stop{true};
  EXPECT_EQ(util::FolderSize(temp.path, &stop), 0u) << "a stopped walk goes no further";
}

void SetWriteTime(const std::filesystem::path& file, uint64_t time) {
  HANDLE handle = CreateFileW(file.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  FILETIME stamp{static_cast<DWORD>(time), static_cast<DWORD>(time >> 32)};
  EXPECT_TRUE(SetFileTime(handle, nullptr, nullptr, &stamp));
  CloseHandle(handle);
}

// One listing per folder answers for every file in it, whatever the letter case asked for; folders
// and missing files are not files.
TEST(FilesTest, ListingsGiveEachFilesSizeAndTime) {
  TempFolder temp;
  ASSERT_TRUE(util::WriteFileText(temp.path / L"obj" / L"Part_1.obj", std::string(300, 'o')));
  SetWriteTime(temp.path / L"obj" / L"Part_1.obj", 0x01D9000000000042ull);
  ASSERT_TRUE(util::WriteFileText(temp.path / L"src" / L"part_1.cpp", ""));
  std::filesystem::create_directories(temp.path / L"obj" / L"sub");

  util::FolderListings listings;
  std::optional<util::FileFacts> object = util::FactsOf(listings, temp.path / L"obj" / L"PART_1.OBJ");
  ASSERT_TRUE(object.has_value());
  EXPECT_EQ(object->size, 300u);
  EXPECT_EQ(object->time, 0x01D9000000000042ull);
  ASSERT_TRUE(util::FactsOf(listings, temp.path / L"src" / L"part_1.cpp").has_value());
  EXPECT_EQ(util::FactsOf(listings, temp.path / L"src" / L"part_1.cpp")->size, 0u);
  EXPECT_FALSE(util::FactsOf(listings, temp.path / L"obj" / L"sub").has_value());
  EXPECT_FALSE(util::FactsOf(listings, temp.path / L"obj" / L"missing.obj").has_value());
  EXPECT_FALSE(util::FactsOf(listings, temp.path / L"nowhere" / L"x.obj").has_value());
  EXPECT_EQ(listings.folders.size(), 3u) << "each folder is listed once";

  // A listing is what the folder held when it was taken.
  util::FileListing objects = util::ListFiles(temp.path / L"obj");
  ASSERT_TRUE(util::WriteFileText(temp.path / L"obj" / L"part_2.obj", "x"));
  EXPECT_TRUE(util::FindListed(objects, temp.path / L"obj" / L"part_1.obj").has_value());
  EXPECT_FALSE(util::FindListed(objects, temp.path / L"obj" / L"part_2.obj").has_value());
}

TEST(FilesTest, SameSizeAndTimeNeedsBothFilesAlike) {
  TempFolder temp;
  const std::filesystem::path a = temp.path / L"a.dll", b = temp.path / L"b.dll";
  ASSERT_TRUE(util::WriteFileText(a, "1234"));
  ASSERT_TRUE(util::WriteFileText(b, "5678"));
  SetWriteTime(a, 0x01D9000000000001ull);
  SetWriteTime(b, 0x01D9000000000001ull);
  EXPECT_TRUE(util::SameSizeAndTime(a, b));
  SetWriteTime(b, 0x01D9000000000002ull);
  EXPECT_FALSE(util::SameSizeAndTime(a, b)) << "another time";
  ASSERT_TRUE(util::WriteFileText(b, "12345"));
  SetWriteTime(b, 0x01D9000000000001ull);
  EXPECT_FALSE(util::SameSizeAndTime(a, b)) << "another size";
  EXPECT_FALSE(util::SameSizeAndTime(a, temp.path / L"missing.dll"));
  EXPECT_FALSE(util::SameSizeAndTime(temp.path, temp.path)) << "folders are no files";
}

}  // namespace
