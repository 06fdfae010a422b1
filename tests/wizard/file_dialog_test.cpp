#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_folder.h"
#include "util/files.h"
#include "wizard/file_dialog.h"

namespace {

TEST(FileDialogTest, StartsInTheNearestFolderThatExists) {
  TempFolder temp;
  std::filesystem::path games = temp.path / L"Games";
  std::filesystem::create_directories(games);
  ASSERT_TRUE(util::WriteFileText(games / L"game.iso", "x"));
  struct Case {
    std::filesystem::path start;
    std::filesystem::path folder;
  };
  for (const Case& c : std::vector<Case>{{games, games},
                                         {games / L"Korvath Eldrune", games},
                                         {games / L"a" / L"b" / L"c", games},
                                         {games / L"game.iso", games},  // a file is no folder
                                         {L"", L""}}) {
    EXPECT_EQ(wizard::DialogStartFolder(c.start), c.folder) << c.start;
  }
}

TEST(FileDialogTest, ARelativeStartBecomesAbsolute) {
  std::filesystem::path folder = wizard::DialogStartFolder(L".");
  EXPECT_TRUE(folder.is_absolute()) << folder;
}

TEST(FileDialogTest, NeverStartsInsideALinkedFolder) {
  TempFolder temp;
  std::filesystem::path target = temp.path / L"target";
  std::filesystem::create_directories(target);
  std::filesystem::path link = temp.path / L"link";
  if (!CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY)) {
    GTEST_SKIP() << "this system cannot make folder links";
  }
  EXPECT_EQ(wizard::DialogStartFolder(link), temp.path);
  EXPECT_EQ(wizard::DialogStartFolder(link / L"missing"), temp.path);
}

}  // namespace
