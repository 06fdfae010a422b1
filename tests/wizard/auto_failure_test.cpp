// A failed build or registration in the automatic mode: a run nobody watches closes, a setup started
// by "Update now" stays on the failure and says so in the setup log.
#include "wizard/auto_failure.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/temp_folder.h"
#include "util/files.h"
#include "util/log.h"

namespace {

constexpr char kSentence[] = "Translating the game failed (code 3); see C:\\Work\\build.log";

TEST(AutoFailureTest, OnlyARunNobodyWatchesClosesAndOnlyTheUpdateHandOffLogs) {
  struct Case {
    bool auto_mode;
    bool by_update;
    bool quit;
    bool auto_after;
    bool logged;
  };
  for (const Case& c : std::vector<Case>{{true, false, true, true, false},
                                         {true, true, false, false, true},
                                         {false, true, false, false, false},
                                         {false, false, false, false, false}}) {
    TempFolder temp;
    util::SetLogFile(temp.path / L"setup.log");
    wizard::App app;
    app.auto_mode = c.auto_mode;
    app.by_update = c.by_update;
    wizard::TakeAutoFailure(app, kSentence);
    util::SetLogFile({});
    std::string log = util::ReadFileText(temp.path / L"setup.log");
    EXPECT_EQ(app.quit, c.quit) << c.auto_mode << c.by_update;
    EXPECT_EQ(app.auto_mode, c.auto_after) << c.auto_mode << c.by_update;
    EXPECT_EQ(log.find(std::string(" update failed: ") + kSentence + "\r\n") != std::string::npos, c.logged) << log;
  }
}

}  // namespace
