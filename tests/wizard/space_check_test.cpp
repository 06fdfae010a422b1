// The setup page's space check on its worker: what a game folder holds, the figures it measures,
// and a walk that is stopped when the box names another folder.
#include <windows.h>

#include <gtest/gtest.h>

#include "support/temp_folder.h"
#include "util/files.h"
#include "util/text.h"
#include "wizard/setup_rules.h"
#include "wizard/space_check.h"

namespace {

namespace fs = std::filesystem;

TEST(SpaceCheckTest, OnlyTheGamesOwnFolderMayHoldFiles) {
  struct Case {
    const char* name;
    std::vector<const wchar_t*> files;
    bool other_things;
  };
  for (const Case& c : std::vector<Case>{
           {"missing", {}, false},
           {"empty", {L"."}, false},
           {"installed game", {L"setup.ini", L"kvr.exe", L"UserData\\saves\\a.sav", L"media\\intro.bik"}, false},
           {"half built", {L"setup_files.txt", L"media\\intro.bik"}, false},
           {"extracted disc", {L"Default.xex", L"media\\intro.bik"}, false},
           {"what the setup adds", {L"UserData\\logs\\setup.log", L"native_shaders\\a.bin"}, false},
           {"someone's documents", {L"letter.docx"}, true},
           {"another game", {L"Game.exe", L"data\\level1.pak"}, true}}) {
    TempFolder temp;
    fs::path folder = temp.path / L"Korvath Eldrune";
    for (const wchar_t* file : c.files) {
      if (std::wstring(file) == L".") {
        fs::create_directories(folder);
      } else {
        ASSERT_TRUE(util::WriteFileText(folder / file, "x"));
      }
    }
    EXPECT_EQ(wizard::HoldsOtherThings(folder), c.other_things) << c.name;
  }
}

// Waits for the running measurement to end.
void WaitIdle(wizard::SpaceCheck& check) {
  for (int i = 0; i < 600 && check.busy; ++i) Sleep(10);
  ASSERT_FALSE(check.busy);
}

TEST(SpaceCheckTest, MeasuresOnItsWorkerAndKeepsEachWalkedFolder) {
  TempFolder temp;
  fs::path game = temp.path / L"Korvath Eldrune";
  ASSERT_TRUE(util::WriteFileText(game / L"setup.ini", std::string(3000, 'x')));
  wizard::SpaceCheck check;
  EXPECT_FALSE(wizard::LastSpaceFigures(check).known);
  wizard::SpaceRequest request{game, temp.path / L"work", 700};
  wizard::UpdateSpaceCheck(check, request, true);
  EXPECT_TRUE(check.busy) << "the frame does not wait for the walk";
  WaitIdle(check);
  wizard::SpaceFigures figures = wizard::LastSpaceFigures(check);
  EXPECT_TRUE(figures.known);
  EXPECT_FALSE(figures.holds_other_things);
  EXPECT_EQ(figures.need, wizard::SpaceNeeded(700, 3000, true)) << "the work folder is on the same drive";
  EXPECT_NE(figures.game.drive, "");

  // The walk is kept per folder: a grown folder keeps its first size until the check is reset.
  ASSERT_TRUE(util::WriteFileText(game / L"more.bin", std::string(5000, 'y')));
  wizard::UpdateSpaceCheck(check, request, true);
  WaitIdle(check);
  EXPECT_EQ(wizard::LastSpaceFigures(check).need, wizard::SpaceNeeded(700, 3000, true));
  wizard::ResetSpaceCheck(check);
  wizard::UpdateSpaceCheck(check, request, false);
  EXPECT_TRUE(check.busy) << "after a reset the next frame measures again";
  WaitIdle(check);
  EXPECT_EQ(wizard::LastSpaceFigures(check).need, wizard::SpaceNeeded(700, 8000, true));
  wizard::ResetSpaceCheck(check);
}

TEST(SpaceCheckTest, ANewFolderInTheBoxStopsTheWalkOfTheOldOne) {
  TempFolder temp;
  fs::path big = temp.path / L"Big";
  for (int i = 0; i < 300; ++i) {
    ASSERT_TRUE(util::WriteFileText(big / util::Utf8ToWide(util::Format("d%d\\f.bin", i)), "x"));
  }
  fs::path other = temp.path / L"Other";
  ASSERT_TRUE(util::WriteFileText(other / L"letter.docx", "x"));
  wizard::SpaceCheck check;
  wizard::UpdateSpaceCheck(check, {big, temp.path, 0}, true);
  ASSERT_TRUE(check.busy);
  wizard::UpdateSpaceCheck(check, {other, temp.path, 0}, false);
  EXPECT_TRUE(check.stop) << "the old walk is asked to stop";
  WaitIdle(check);
  // The next frame measures the folder now in the box.
  wizard::UpdateSpaceCheck(check, {other, temp.path, 0}, false);
  WaitIdle(check);
  EXPECT_TRUE(wizard::LastSpaceFigures(check).holds_other_things);
  wizard::ResetSpaceCheck(check);
}

// A folder typed a moment ago is not the one the figures are for: until its own walk is over there
// are no figures, so no stale free space lets a build into a folder full of other games.
TEST(SpaceCheckTest, FiguresBelongToTheFolderTheyMeasured) {
  TempFolder temp;
  fs::path small = temp.path / L"Korvath Eldrune";
  ASSERT_TRUE(util::WriteFileText(small / L"setup.ini", "x"));
  fs::path library = temp.path / L"Games";
  for (int i = 0; i < 300; ++i) {
    ASSERT_TRUE(util::WriteFileText(library / util::Utf8ToWide(util::Format("game%d\\data.bin", i)), "x"));
  }
  wizard::SpaceCheck check;
  wizard::SpaceRequest first{small, temp.path, 0};
  wizard::UpdateSpaceCheck(check, first, true);
  WaitIdle(check);
  ASSERT_TRUE(wizard::CurrentSpaceFigures(check, first).known);

  wizard::SpaceRequest typed{library, temp.path, 0};
  wizard::UpdateSpaceCheck(check, typed, false);
  EXPECT_FALSE(wizard::CurrentSpaceFigures(check, typed).known) << "the first folder's figures stood for the typed one";
  EXPECT_TRUE(wizard::LastSpaceFigures(check).known);
  WaitIdle(check);
  wizard::SpaceFigures figures = wizard::CurrentSpaceFigures(check, typed);
  EXPECT_TRUE(figures.known);
  EXPECT_TRUE(figures.holds_other_things);
  EXPECT_EQ(figures.request.game, library);
  // A build fills the folder: what was measured before it says nothing about it after.
  wizard::ResetSpaceCheck(check);
  EXPECT_FALSE(wizard::CurrentSpaceFigures(check, typed).known);
}

}  // namespace
