// The taskbar button during a build: the progress it shows for each state of the window, the real
// calls made in a window that Explorer tells about its button, and the flash when a build ends
// unseen.
#include "wizard/taskbar.h"

#include <gtest/gtest.h>

#include <vector>

#include "window_run.h"

namespace {

using wizard::Page;
using wizard::TaskbarFacts;
using wizard::TaskbarMark;
using wizard::TaskbarProgress;

TaskbarFacts Facts(Page page, bool finished, bool succeeded, bool cancel, bool stop_dialog, float fraction) {
  TaskbarFacts facts;
  facts.page = page;
  facts.finished = finished;
  facts.succeeded = succeeded;
  facts.cancel = cancel;
  facts.stop_dialog = stop_dialog;
  facts.fraction = fraction;
  return facts;
}

TEST(TaskbarTest, OnlyTheBuildPageMarksTheButton) {
  struct Case {
    const char* name;
    TaskbarFacts facts;
    TaskbarProgress shown;
  };
  for (const Case& c : std::vector<Case>{
           {"building", Facts(Page::Build, false, false, false, false, 0.43f), {TaskbarMark::Normal, 430}},
           {"just started", Facts(Page::Build, false, false, false, false, 0.0f), {TaskbarMark::Normal, 0}},
           {"past the end", Facts(Page::Build, false, false, false, false, 1.2f), {TaskbarMark::Normal, 1000}},
           {"below nothing", Facts(Page::Build, false, false, false, false, -0.5f), {TaskbarMark::Normal, 0}},
           {"asked about stopping", Facts(Page::Build, false, false, false, true, 0.43f), {TaskbarMark::Paused, 430}},
           {"stopping", Facts(Page::Build, false, false, true, false, 0.43f), {TaskbarMark::Paused, 430}},
           {"stopped", Facts(Page::Build, true, false, true, false, 0.43f), {TaskbarMark::Paused, 430}},
           {"failed", Facts(Page::Build, true, false, false, false, 0.61f), {TaskbarMark::Error, 610}},
           {"succeeded", Facts(Page::Build, true, true, false, false, 1.0f), {}},
           {"done page", Facts(Page::Done, true, true, false, false, 1.0f), {}},
           {"back on the setup page", Facts(Page::Setup, true, false, false, false, 0.61f), {}},
           {"installed page", Facts(Page::Installed, false, false, false, false, 0.0f), {}},
           {"uninstalled page", Facts(Page::Uninstalled, false, false, false, false, 0.0f), {}},
       }) {
    TaskbarProgress got = wizard::TaskbarProgressFor(c.facts);
    EXPECT_EQ(got.mark, c.shown.mark) << c.name;
    EXPECT_EQ(got.permille, c.shown.permille) << c.name;
  }
}

TEST(TaskbarTest, TheEndFlashesOnlyAWindowOutOfSight) {
  struct Case {
    bool foreground;
    bool minimised;
    bool flash;
  };
  for (const Case& c : std::vector<Case>{{true, false, false}, {false, false, true}, {true, true, true}, {false, true, true}}) {
    EXPECT_EQ(wizard::FlashAtBuildEnd(c.foreground, c.minimised), c.flash) << c.foreground << c.minimised;
  }
}

// The window told about its button goes through a build's states with the real taskbar calls, or
// without them where the system has no taskbar list, and shows nothing else for it.
TEST(TaskbarTest, ARealWindowFollowsTheBuildOnItsButton) {
  wizard::App app;
  app.page = Page::Build;
  app.build_started = wizard::SteadyNow();
  builder::Progress& progress = app.progress;
  progress.running = true;
  progress.stage = 2;
  progress.stage_fraction = 0.5f;
  const TaskbarProgress building = wizard::TaskbarProgressFor(wizard::TaskbarFactsOf(app));
  ASSERT_EQ(building.mark, TaskbarMark::Normal);

  bool has_list = false;
  std::vector<TaskbarProgress> seen;
  std::vector<bool> end_seen;
  bool popup_at_end = true;
  bool drove = wizard::DriveApp(app, 14, [&](int frame) {
    if (frame == 2) SendMessageW(wizard::MainWindow.hwnd, wizard::TaskbarButtonCreatedMessage(), 0, 0);
    if (frame == 3) has_list = wizard::HasTaskbarList();
    if (frame == 4) app.ask_stop = true;
    if (frame == 7) {
      progress.error = "Putting the game together failed (code 1); see C:\\work\\link.log";
      progress.running = false;
      progress.done = true;
    }
    if (frame == 11) app.page = Page::Setup;
    if (frame == 3 || frame == 6 || frame == 10 || frame == 13) seen.push_back(wizard::ShownTaskbarProgress());
    if (frame == 6 || frame == 10) end_seen.push_back(app.build_end_seen);
    if (frame == 13) popup_at_end = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
    return true;
  });
  ASSERT_TRUE(drove);
  std::cout << "taskbar list: " << (has_list ? "available" : "not available on this system") << std::endl;
  ASSERT_EQ(seen.size(), 4u);
  if (has_list) {
    EXPECT_EQ(seen[0], building);
    EXPECT_EQ(seen[1].mark, TaskbarMark::Paused) << "the stop dialog is open";
    EXPECT_EQ(seen[2].mark, TaskbarMark::Error) << "the build failed";
    EXPECT_EQ(seen[3], TaskbarProgress{}) << "back on the setup page";
  } else {
    for (const TaskbarProgress& shown : seen) EXPECT_EQ(shown, TaskbarProgress{});
  }
  // The build's end was noticed, and flashed, once; nothing else was shown for the taskbar.
  EXPECT_EQ(end_seen, (std::vector<bool>{false, true}));
  EXPECT_FALSE(popup_at_end);
  EXPECT_EQ(app.message, "");
  EXPECT_FALSE(app.quit);
  EXPECT_FALSE(wizard::HasTaskbarList()) << "released with the window";
}

}  // namespace
