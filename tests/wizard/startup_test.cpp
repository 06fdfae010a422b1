#include <gtest/gtest.h>

#include <vector>

#include "wizard/copy_list.h"
#include "wizard/startup.h"

namespace {

using gamecopy::GameCheck;

GameCheck Copy(const wchar_t* path, gamecopy::GameVerdict verdict) {
  GameCheck check;
  check.path = path;
  check.verdict = verdict;
  return check;
}

TEST(StartupTest, ForcedPagesAreExactNames) {
  struct Case {
    const wchar_t* value;
    bool forced;
    wizard::Page page;
    bool ask_uninstall;
  };
  for (const Case& c : std::vector<Case>{{L"files", true, wizard::Page::Setup, false},
                                         {L"build", true, wizard::Page::Build, false},
                                         {L"done", true, wizard::Page::Done, false},
                                         {L"installed", true, wizard::Page::Installed, false},
                                         {L"uninstall", true, wizard::Page::Installed, true},
                                         {L"uninstalled", true, wizard::Page::Uninstalled, false},
                                         {L"Build", false, {}, false},
                                         {L"done ", false, {}, false},
                                         {L"", false, {}, false}}) {
    auto forced = wizard::ForcedPageFor(c.value);
    ASSERT_EQ(forced.has_value(), c.forced) << c.value;
    if (!forced) continue;
    EXPECT_EQ(forced->page, c.page) << c.value;
    EXPECT_EQ(forced->ask_uninstall, c.ask_uninstall) << c.value;
  }
}

TEST(StartupTest, ShotWaitsForASettledPageOrGivesUpAfter3000Frames) {
  struct Case {
    int frames;
    int settled;
    bool due;
  };
  for (const Case& c : std::vector<Case>{{41, 21, true},
                                         {40, 40, false},
                                         {41, 20, false},
                                         {500, 0, false},
                                         {3000, 0, false},
                                         {3001, 0, true}}) {
    EXPECT_EQ(wizard::ShotDue(c.frames, c.settled), c.due) << c.frames << " / " << c.settled;
  }
}

TEST(StartupTest, SettledNeedsTheScanAndAStartedDiscoveryToEnd) {
  struct Case {
    bool scanning;
    bool tools_checked;
    bool tools_busy;
    update::UpdateStatus update;
    bool settled;
  };
  using S = update::UpdateStatus;
  for (const Case& c : std::vector<Case>{{false, true, false, S::Idle, true},
                                         {true, true, false, S::Idle, false},
                                         {false, false, true, S::Idle, false},    // first discovery running
                                         {false, true, true, S::Idle, true},      // a fix or re-check running
                                         {false, false, false, S::Idle, true},    // never asked (installed page)
                                         {false, false, false, S::Checking, false},
                                         {false, false, false, S::Available, true}}) {
    wizard::App app;
    app.scanning = c.scanning;
    app.tools_checked = c.tools_checked;
    app.tools_busy = c.tools_busy;
    app.update.status = c.update;
    EXPECT_EQ(wizard::Settled(app), c.settled) << c.scanning << c.tools_checked << c.tools_busy;
  }
}

TEST(StartupTest, SupportedSelectionStaysUntilTheSameCopyComesAgain) {
  std::vector<GameCheck> copies;
  int selected = -1;
  wizard::PlaceGameCopy(copies, selected, Copy(L"A.iso", gamecopy::WrongVersion));
  EXPECT_EQ(selected, -1);
  wizard::PlaceGameCopy(copies, selected, Copy(L"B.iso", gamecopy::Supported));
  EXPECT_EQ(selected, 1);
  wizard::PlaceGameCopy(copies, selected, Copy(L"C.iso", gamecopy::Supported));
  EXPECT_EQ(selected, 1) << "a second supported copy is listed, not selected";
  ASSERT_EQ(copies.size(), 3u);
  wizard::PlaceGameCopy(copies, selected, Copy(L"C.iso", gamecopy::Supported));
  EXPECT_EQ(copies.size(), 3u) << "the same path is replaced, not listed twice";
  EXPECT_EQ(selected, 2) << "adding a listed supported copy again selects it";
  wizard::PlaceGameCopy(copies, selected, Copy(L"B.iso", gamecopy::CannotBeRead));
  EXPECT_EQ(selected, 2);
  EXPECT_EQ(copies[1].verdict, gamecopy::CannotBeRead);
}

TEST(StartupTest, SupportedCopyReplacesAnUnsupportedSelection) {
  std::vector<GameCheck> copies;
  int selected = -1;
  wizard::PlaceGameCopy(copies, selected, Copy(L"A.iso", gamecopy::Supported));
  wizard::PlaceGameCopy(copies, selected, Copy(L"A.iso", gamecopy::NotThisGame));
  EXPECT_EQ(selected, 0) << "the record changes, the index stays";
  wizard::PlaceGameCopy(copies, selected, Copy(L"B", gamecopy::Supported));
  EXPECT_EQ(selected, 1);
}

}  // namespace
