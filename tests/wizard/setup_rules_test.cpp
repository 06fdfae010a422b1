/*
 * Checks the wizard's setup rules. These decide which single reason, if any, blocks a build and
 * what is wrong with a typed install folder. They also turn pasted text into a folder, set how
 * much free space a build needs, and label the tools card and the jobs combo. Most tests start
 * from Ready(), break one field and compare the reason text, or walk a table of cases through one
 * function. Every message is compared exactly, so a changed text must be changed here as well.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/text.h"
#include "wizard/app.h"
#include "wizard/setup_rules.h"

namespace {

using wizard::BuildReadiness;

// One mebibyte, 1024 * 1024 bytes; all sizes in the tables below are written in these units.
constexpr uint64_t kMiB = 1048576;

// Everything in place: the build may start.
BuildReadiness Ready() {
  // Fields not set here keep their defaults, and those defaults must not block, as the first test
  // proves. Free exceeds need by 7000 MiB, so breaking one other field shows only that field's
  // reason.
  BuildReadiness readiness;
  readiness.copy_supported = true;
  readiness.tools_checked = true;
  readiness.tools_usable = true;
  readiness.has_install_folder = true;
  readiness.space_known = true;
  readiness.free = 10000 * kMiB;
  readiness.need = 3000 * kMiB;
  return readiness;
}

// An empty reason means nothing blocks the build.
TEST(SetupRulesTest, NothingStopsAReadyBuild) { EXPECT_EQ(wizard::BuildBlockReason(Ready()), ""); }

TEST(SetupRulesTest, EachReasonHasItsTextAndOnlyTheFirstOneShows) {
  // Breaking the conditions from the last to the first: each step's reason is the one that shows,
  // so every reason wins over all reasons further down the list.
  struct Step {
    // A plain function pointer is enough because none of the lambdas captures anything.
    void (*breaks)(BuildReadiness&);
    const char* reason;
  };
  // Ordered from the weakest reason to the strongest. The package problem comes last because it
  // outranks every other condition, so it is the reason left showing after all nine steps.
  const std::vector<Step> steps{
      {[](BuildReadiness& r) { r.free = r.need - 1; }, "Not enough free space: pick another drive."},
      {[](BuildReadiness& r) { r.space_known = false; }, "Checking the free space..."},
      {[](BuildReadiness& r) { r.folder_problem = "Choose a folder, not a whole drive."; },
       "Choose a folder, not a whole drive."},
      {[](BuildReadiness& r) { r.has_install_folder = false; }, "Choose a folder to install to."},
      {[](BuildReadiness& r) { r.tools_usable = false; }, "Install the Microsoft C++ Build Tools."},
      {[](BuildReadiness& r) { r.tools_busy = true; }, "Microsoft's installer is running..."},
      {[](BuildReadiness& r) { r.tools_checked = false; }, "Checking the C++ tools..."},
      {[](BuildReadiness& r) { r.copy_supported = false; }, "Add your copy of the game."},
      {[](BuildReadiness& r) { r.package_problem = "The setup package is incomplete: sdk.ini is missing."; },
       "The setup package is incomplete: sdk.ini is missing."},
  };
  BuildReadiness readiness = Ready();
  for (const Step& step : steps) {
    // Breaks accumulate here: readiness keeps every earlier broken condition. A match therefore
    // shows that this step's reason wins over all of the earlier ones.
    step.breaks(readiness);
    EXPECT_EQ(wizard::BuildBlockReason(readiness), step.reason);
    // The same condition alone gives the same reason.
    BuildReadiness alone = Ready();
    step.breaks(alone);
    EXPECT_EQ(wizard::BuildBlockReason(alone), step.reason);
  }
}

TEST(SetupRulesTest, ARepairAsksForTheDiscImageAgain) {
  BuildReadiness readiness = Ready();
  readiness.repair = true;
  EXPECT_EQ(wizard::BuildBlockReason(readiness), "");
  // With repair set, a missing copy gives the disc-image text instead of "Add your copy of the
  // game.".
  readiness.copy_supported = false;
  EXPECT_EQ(wizard::BuildBlockReason(readiness), "The installed game's files are missing: add your disc image again.");
}

TEST(SetupRulesTest, NoBuildStartsBeforeTheSpaceIsMeasured) {
  BuildReadiness readiness = Ready();
  // Free is still well above need, so the block comes from space_known alone and not from the
  // numbers.
  readiness.space_known = false;
  EXPECT_EQ(wizard::BuildBlockReason(readiness), "Checking the free space...");
}

TEST(SetupRulesTest, OnlyAWholeUsableFolderIsAnInstallFolder) {
  const std::string whole = "Type the whole path of the folder, with its drive (like C:\\Games).";
  const std::string drive = "Choose a folder, not a whole drive.";
  const std::string other = "That folder holds other files: choose a new or empty folder.";
  const std::string long_path = "The folder's path is too long: choose a shorter one.";
  const std::string colon = "A folder's name cannot hold any of : * ? \" < > |: choose another name.";
  const std::string explorer = "Type the folder's path as Explorer shows it (like C:\\Games).";
  struct Case {
    const wchar_t* path;
    bool cut;
    bool holds_other_things;
    std::string problem;
  };
  // cut marks typed text that was cut short, and holds_other_things marks a folder that already
  // has other files. Either flag alone turns a good path into its problem. Drive-relative and
  // rooted paths lack a drive or a folder, so they need the whole path. "D:\Games\.." and a UNC
  // share root count as a whole drive. The "\\?\" and "\\.\" prefixes are refused. An empty path
  // reports no problem.
  for (const Case& c : std::vector<Case>{{L"C:\\Games\\Korvath Eldrune", false, false, ""},
                                         {L"\\\\nas\\games\\Korvath Eldrune", false, false, ""},
                                         {L"Games\\X", false, false, whole},
                                         {L"D:Games", false, false, whole},
                                         {L"\\Games", false, false, whole},
                                         {L"D:\\", false, false, drive},
                                         {L"D:\\Games\\..", false, false, drive},
                                         {L"D:", false, false, whole},
                                         {L"\\\\nas\\games", false, false, drive},
                                         {L"C:\\Users\\Player\\Documents", false, true, other},
                                         {L"C:\\Games\\Korvath Eldrune", true, false, long_path},
                                         {L"C:\\Games\\Korvath: Eldrune", false, false, colon},
                                         {L"\\\\nas\\games\\a:b", false, false, colon},
                                         {L"C:\\Games\\What?", false, false, colon},
                                         {L"C:\\Games\\a|b", false, false, colon},
                                         {L"\\\\?\\C:\\Games\\Korvath Eldrune", false, false, explorer},
                                         {L"\\\\.\\C:\\Games", false, false, explorer},
                                         {L"", false, false, ""}}) {
    EXPECT_EQ(wizard::InstallFolderProblem(c.path, c.cut, c.holds_other_things), c.problem)
        << util::WideToUtf8(c.path);
  }
}

// What a player pastes: Explorer's "Copy as path" quotes the path, and a text may carry spaces.
TEST(SetupRulesTest, TheBoxTakesAPastedPath) {
  struct Case {
    const char* text;
    const wchar_t* folder;
  };
  // Spaces are trimmed outside one pair of surrounding quotes, and only that pair is removed.
  // Doubled quotes therefore keep an inner pair, a lone quote stays, and text made only of spaces
  // gives an empty folder.
  for (const Case& c : std::vector<Case>{{"\"C:\\Games\\Korvath Eldrune\"", L"C:\\Games\\Korvath Eldrune"},
                                         {"  C:\\Games\\Korvath Eldrune  ", L"C:\\Games\\Korvath Eldrune"},
                                         {" \"D:\\Spiele\" ", L"D:\\Spiele"},
                                         {"\"\"D:\\Spiele\"\"", L"\"D:\\Spiele\""},
                                         {"\"", L"\""},
                                         {"   ", L""}}) {
    // A fresh App for each case, so no earlier text carries over.
    wizard::App app;
    wizard::SetInstallText(app, c.text);
    EXPECT_EQ(wizard::InstallFolder(app).wstring(), c.folder) << c.text;
  }
  wizard::App quoted;
  wizard::SetInstallText(quoted, "\"C:\\Games\\Korvath Eldrune\"");
  // After the quotes are stripped, the folder passes the folder rules with no problem.
  EXPECT_EQ(wizard::InstallFolderProblem(wizard::InstallFolder(quoted), false, false), "");
  // The quotes and spaces a paste brings do not count against the longest path taken.
  std::string longest = "C:\\" + std::string(wizard::kLongestInstallText - 3, 'x');
  wizard::SetInstallText(quoted, " \"" + longest + "\" ");
  EXPECT_FALSE(quoted.install_text_cut);
  // One character over the limit, with nothing to strip, sets install_text_cut.
  wizard::SetInstallText(quoted, longest + "x");
  EXPECT_TRUE(quoted.install_text_cut);
}

TEST(SetupRulesTest, JustEnoughSpaceIsEnough) {
  BuildReadiness readiness = Ready();
  // Free equal to need does not block; only free below need does, as the first step above shows
  // with need - 1.
  readiness.free = readiness.need;
  EXPECT_EQ(wizard::BuildBlockReason(readiness), "");
}

TEST(SetupRulesTest, SpaceNeededCountsTheGameTheFolderAndTheBuildFiles) {
  struct Case {
    uint64_t copy_size;
    uint64_t folder_bytes;
    bool same_drive;
    uint64_t need;
  };
  // Every row fits need = max(0, copy + 500 MiB - folder) plus 2000 MiB when the build files share
  // the drive. Rebuilding over 6000 MiB gives 7000 + 500 - 6000 = 1500, and 3500 on the same
  // drive. A 9000 MiB folder clamps to 0, and the 2000 MiB for build files is still added after
  // the clamp.
  for (const Case& c : std::vector<Case>{
           {0, 0, false, 500 * kMiB},                                 // no copy selected
           {7000 * kMiB, 0, false, 7500 * kMiB},                      // fresh folder
           {7000 * kMiB, 0, true, 9500 * kMiB},                       // build files on the same drive
           {7000 * kMiB, 6000 * kMiB, false, 1500 * kMiB},            // rebuilding over the game
           {7000 * kMiB, 6000 * kMiB, true, 3500 * kMiB},             // ... with the build files beside it
           {7000 * kMiB, 9000 * kMiB, false, 0},                      // never below nothing
           {7000 * kMiB, 9000 * kMiB, true, 2000 * kMiB},             // the build files still count
           {7000 * kMiB, 7500 * kMiB, false, 0}}) {
    EXPECT_EQ(wizard::SpaceNeeded(c.copy_size, c.folder_bytes, c.same_drive), c.need)
        << c.copy_size << " " << c.folder_bytes << " " << c.same_drive;
  }
}

TEST(SetupRulesTest, DriveNamesIgnoreLetterCase) {
  // Drive letters and UNC server and share names compare without letter case.
  EXPECT_TRUE(wizard::SameDrive("D:", "d:"));
  EXPECT_TRUE(wizard::SameDrive("\\\\Server\\Share", "\\\\server\\share"));
  EXPECT_FALSE(wizard::SameDrive("C:", "D:"));
}

TEST(SetupRulesTest, ToolsCardStates) {
  using State = wizard::ToolsCardState;
  struct Case {
    bool checked;
    bool busy;
    const char* status;
    bool usable;
    State state;
  };
  // Unchecked tools always show Checking. Once checked, a busy worker with a status shows Fixing.
  // In every other row here the state follows usable, whether or not a re-check is busy and
  // whether a stale status is left over.
  for (const Case& c : std::vector<Case>{
           {false, true, "", false, State::Checking},       // first discovery
           {false, false, "", true, State::Checking},
           {true, true, "Downloading...", false, State::Fixing},
           {true, true, "Downloading...", true, State::Fixing},
           {true, true, "", true, State::Ready},             // re-check keeps the previous result
           {true, true, "", false, State::NotReady},
           {true, false, "", true, State::Ready},
           {true, false, "", false, State::NotReady},
           {true, false, "left over", false, State::NotReady}}) {  // a status without a worker is stale
    EXPECT_EQ(wizard::ToolsCardStateFor(c.checked, c.busy, c.status, c.usable), c.state)
        << c.checked << c.busy << c.status << c.usable;
  }
}

TEST(SetupRulesTest, JobsComboListsAutomaticThenEachThread) {
  // The first argument is the automatic count shown in the label and the second is the thread
  // count. The result is the automatic entry with jobs 0, then one entry per thread from 1 to 4,
  // five in all.
  std::vector<wizard::JobsChoice> choices = wizard::JobsChoices(3, 4);
  ASSERT_EQ(choices.size(), 5u);
  EXPECT_EQ(choices[0].label, "Automatic (3)");
  EXPECT_EQ(choices[0].jobs, 0);
  for (int i = 1; i <= 4; ++i) {
    EXPECT_EQ(choices[i].label, std::to_string(i));
    EXPECT_EQ(choices[i].jobs, i);
  }
  // A system that cannot tell its thread count still offers the automatic choice.
  ASSERT_EQ(wizard::JobsChoices(1, 0).size(), 1u);
}

TEST(SetupRulesTest, JobsPreviewShowsTheAutomaticCountBelowOne) {
  // Any value below one, zero or negative, shows the automatic label with the given count. Other
  // values show as they are, even when above the thread count.
  EXPECT_EQ(wizard::JobsPreview(0, 6), "Automatic (6)");
  EXPECT_EQ(wizard::JobsPreview(-2, 6), "Automatic (6)");
  EXPECT_EQ(wizard::JobsPreview(1, 6), "1");
  EXPECT_EQ(wizard::JobsPreview(12, 6), "12");
}

TEST(SetupRulesTest, ChangeGivesTheGameItsOwnFolder) {
  struct Case {
    const wchar_t* chosen;
    const wchar_t* folder;
  };
  // The game's folder name is added unless the chosen folder already ends in it, compared without
  // letter case. "Korvath Eldrune 2" does not count as a match, and a drive root gets the name
  // directly under it.
  for (const Case& c : std::vector<Case>{
           {L"D:\\Games", L"D:\\Games\\Korvath Eldrune"},
           {L"D:\\Games\\korvath ELDRUNE", L"D:\\Games\\korvath ELDRUNE"},
           {L"D:\\Games\\Korvath Eldrune", L"D:\\Games\\Korvath Eldrune"},
           {L"D:\\Korvath Eldrune 2", L"D:\\Korvath Eldrune 2\\Korvath Eldrune"},
           {L"D:\\", L"D:\\Korvath Eldrune"}}) {
    EXPECT_EQ(wizard::GameFolderIn(c.chosen).wstring(), c.folder);
  }
}

}  // namespace
