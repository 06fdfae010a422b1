#include "gamecopy/discovery.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "support/spare_drive.h"
#include "support/temp_folder.h"
#include "util/env.h"
#include "util/files.h"
#include "util/text.h"

namespace {

namespace fs = std::filesystem;

const wchar_t kShellFolders[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

// Points one of the user's folders somewhere else while it lives, as a user who moved it would.
struct MovedUserFolder {
  std::wstring value;
  std::wstring previous;
  bool had_previous = false;

  MovedUserFolder(const wchar_t* name, const fs::path& folder) : value(name) {
    wchar_t buffer[1024];
    DWORD size = sizeof(buffer);
    had_previous = RegGetValueW(HKEY_CURRENT_USER, kShellFolders, name, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ |
                                RRF_NOEXPAND, nullptr, buffer, &size) == ERROR_SUCCESS;
    if (had_previous) previous = buffer;
    // Windows names only folders that exist.
    fs::create_directories(folder);
    Set(folder.wstring());
  }
  ~MovedUserFolder() {
    if (had_previous) {
      Set(previous);
    } else {
      RegDeleteKeyValueW(HKEY_CURRENT_USER, kShellFolders, value.c_str());
    }
  }
  void Set(const std::wstring& text) {
    RegSetKeyValueW(HKEY_CURRENT_USER, kShellFolders, value.c_str(), REG_EXPAND_SZ, text.c_str(),
                    static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  }
};

void MakeCopyFolder(const fs::path& folder) {
  util::WriteFileText(folder / L"Default.xex", "xex");
  util::WriteFileText(folder / L"kvr_common.bnk", "bank");
}

fs::path Canonical(const fs::path& path) {
  return fs::weakly_canonical(path);
}

TEST(DiscoveryTest, NameRule) {
  struct Case {
    const wchar_t* name;
    bool mentions;
  };
  const Case cases[] = {
      {L"Korvath_Eldrune [EUR].ISO", true}, {L"korvath-eldrune.iso", true}, {L"KORVATH ELDRUNE", true},
      {L"Eldrune.Korvath.iso", true},       {L"kor.vath eld_run-e.iso", true}, {L"Korvath [EUR].iso", false},
      {L"Eldrune.iso", false},              {L"Korvat Eldrune.iso", false},
  };
  for (const Case& c : cases) EXPECT_EQ(gamecopy::NameMentionsGame(c.name), c.mentions) << fs::path(c.name).string();
}

TEST(DiscoveryTest, CopyFolderNeedsTheExecutableAndTheBank) {
  TempFolder temp;
  util::WriteFileText(temp.path / L"a" / L"Default.xex", "x");
  util::WriteFileText(temp.path / L"b" / L"kvr_common.bnk", "x");
  MakeCopyFolder(temp.path / L"c");
  util::WriteFileText(temp.path / L"d" / L"sub" / L"Default.xex", "x");
  util::WriteFileText(temp.path / L"d" / L"kvr_common.bnk", "x");
  EXPECT_FALSE(gamecopy::LooksLikeCopyFolder(temp.path / L"a"));
  EXPECT_FALSE(gamecopy::LooksLikeCopyFolder(temp.path / L"b"));
  EXPECT_TRUE(gamecopy::LooksLikeCopyFolder(temp.path / L"c"));
  EXPECT_FALSE(gamecopy::LooksLikeCopyFolder(temp.path / L"d"));
}

TEST(DiscoveryTest, RootsStartAroundTheProgram) {
  TempFolder temp;
  MovedUserFolder downloads(L"{374DE290-123F-4565-9164-39C4925E467B}", temp.path / L"Downloads");
  MovedUserFolder desktop(L"Desktop", temp.path / L"Desktop");
  MovedUserFolder documents(L"Personal", temp.path / L"Documents");
  std::vector<fs::path> roots = gamecopy::SearchRoots();
  fs::path program = util::ProgramFolder();
  ASSERT_GE(roots.size(), 9u);
  std::vector<fs::path> expected = {program,
                                    program / L"Isos",
                                    program / L"isos",
                                    program / L"Games",
                                    program.parent_path(),
                                    program.parent_path() / L"Isos",
                                    temp.path / L"Downloads",
                                    temp.path / L"Desktop",
                                    temp.path / L"Documents"};
  EXPECT_EQ(std::vector<fs::path>(roots.begin(), roots.begin() + 9), expected);
  // Every fixed drive contributes its ten conventional folders.
  EXPECT_EQ((roots.size() - 9) % 10, 0u);
  if (roots.size() > 9) {
    EXPECT_EQ(roots[9].filename(), L"Games");
    EXPECT_EQ(roots[18].filename(), L"Emulators");
  }
}

// A small world: the user's folders, a drive, and the program's own surroundings.
struct World {
  TempFolder temp;
  fs::path games = util::ProgramFolder() / L"Games";
  MovedUserFolder downloads{L"{374DE290-123F-4565-9164-39C4925E467B}", temp.path / L"Downloads"};
  MovedUserFolder desktop{L"Desktop", temp.path / L"Desktop"};
  MovedUserFolder documents{L"Personal", temp.path / L"Documents"};

  ~World() {
    std::error_code ignored;
    fs::remove_all(games, ignored);
  }
};

TEST(DiscoveryTest, FindsCopiesInTheUsualPlaces) {
  World world;
  fs::path downloads = world.temp.path / L"Downloads";
  util::WriteFileText(downloads / L"Korvath_Eldrune (EUR).ISO", "iso");
  util::WriteFileText(downloads / L"Korvath (USA).iso", "iso");
  util::WriteFileText(downloads / L"korvath eldrune.zip", "zip");
  MakeCopyFolder(world.temp.path / L"Desktop" / L"KE");
  // Three levels down is the deepest the walk sees; four is too deep.
  MakeCopyFolder(world.temp.path / L"Documents" / L"a" / L"b" / L"Copy3");
  MakeCopyFolder(world.temp.path / L"Documents" / L"a" / L"b" / L"c" / L"Copy4");
  // Seen through the program folder's Games folder and again through the program's parent.
  MakeCopyFolder(world.games / L"Twice");
  // A copy folder is not searched further.
  MakeCopyFolder(world.temp.path / L"Desktop" / L"KE" / L"Inner");

  std::atomic<bool> cancel{false};
  std::vector<fs::path> found = gamecopy::FindGameCopies(cancel);
  std::vector<fs::path> expected = {Canonical(world.games / L"Twice"),
                                    Canonical(downloads / L"Korvath_Eldrune (EUR).ISO"),
                                    Canonical(world.temp.path / L"Desktop" / L"KE"),
                                    Canonical(world.temp.path / L"Documents" / L"a" / L"b" / L"Copy3")};
  // Copies elsewhere on this machine's drives may follow; ours come first and in this order.
  ASSERT_GE(found.size(), expected.size());
  EXPECT_EQ(std::vector<fs::path>(found.begin(), found.begin() + 4), expected);
  for (const fs::path& path : found) {
    EXPECT_NE(path, Canonical(world.temp.path / L"Documents" / L"a" / L"b" / L"c" / L"Copy4"));
    EXPECT_NE(path, Canonical(world.temp.path / L"Desktop" / L"KE" / L"Inner"));
  }
}

// "Isos" and "isos" beside the program are one folder on Windows, and a user folder may be reached
// under two spellings: each copy is listed once.
TEST(DiscoveryTest, AFolderIsListedOnceWhateverItsSpelling) {
  World world;
  fs::path isos = util::ProgramFolder() / L"Isos";
  bool made_isos = !fs::exists(isos);
  util::WriteFileText(isos / L"Korvath Eldrune.iso", "iso");
  MovedUserFolder documents(L"Personal", world.temp.path / L"DOWNLOADS");
  util::WriteFileText(world.temp.path / L"Downloads" / L"korvath_eldrune.iso", "iso");
  std::atomic<bool> cancel{false};
  std::vector<fs::path> found = gamecopy::FindGameCopies(cancel);
  std::error_code ignored;
  if (made_isos) {
    fs::remove_all(isos, ignored);
  } else {
    fs::remove(isos / L"Korvath Eldrune.iso", ignored);
  }
  auto count = [&found](const std::wstring& name) {
    return std::count_if(found.begin(), found.end(), [&](const fs::path& path) {
      return util::AsciiLower(util::WideToUtf8(path.filename().wstring())) == util::WideToUtf8(name);
    });
  };
  EXPECT_EQ(count(L"korvath eldrune.iso"), 1);
  EXPECT_EQ(count(L"korvath_eldrune.iso"), 1);
}

TEST(DiscoveryTest, ProgramFolderItselfComesFirst) {
  World world;
  fs::path program = util::ProgramFolder();
  MakeCopyFolder(world.games / L"X");
  util::WriteFileText(program / L"kvr_common.bnk", "bank");
  util::WriteFileText(program / L"Default.xex", "xex");
  std::atomic<bool> cancel{false};
  std::vector<fs::path> found = gamecopy::FindGameCopies(cancel);
  fs::remove(program / L"kvr_common.bnk");
  fs::remove(program / L"Default.xex");
  ASSERT_GE(found.size(), 2u);
  EXPECT_EQ(found[0], Canonical(program));
  EXPECT_EQ(found[1], Canonical(world.games / L"X"));
}

TEST(DiscoveryTest, CancelEndsTheSearch) {
  World world;
  MakeCopyFolder(world.games / L"X");
  MakeCopyFolder(world.temp.path / L"Desktop" / L"Y");
  std::atomic<bool> cancel{true};
  EXPECT_TRUE(gamecopy::FindGameCopies(cancel).empty());
}

// The drive is a spare letter mapped to the test's own folder: nothing is made at a root of the machine.
TEST(DiscoveryTest, OnlyTheConventionalFoldersOfAFixedDriveAreSearched) {
  TempFolder temp;
  SpareDrive drive(temp.path / L"drive");
  if (drive.root.empty()) GTEST_SKIP() << SpareDrive::kNoLetter;
  MakeCopyFolder(drive.root / L"Games" / L"Korvath");
  MakeCopyFolder(drive.root / L"KvrStuff" / L"Korvath");
  util::WriteFileText(drive.root / L"Xbox 360" / L"korvath-eldrune.iso", "iso");
  std::atomic<bool> cancel{false};
  std::vector<fs::path> found = gamecopy::FindGameCopies(cancel);
  auto games = std::find(found.begin(), found.end(), Canonical(drive.root / L"Games" / L"Korvath"));
  auto xbox = std::find(found.begin(), found.end(), Canonical(drive.root / L"Xbox 360" / L"korvath-eldrune.iso"));
  EXPECT_NE(games, found.end());
  EXPECT_NE(xbox, found.end());
  EXPECT_LT(games, xbox);  // the conventional names are tried in their order
  EXPECT_EQ(std::find(found.begin(), found.end(), Canonical(drive.root / L"KvrStuff" / L"Korvath")), found.end());
}

}  // namespace
