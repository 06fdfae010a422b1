// The window's title says the page and the progress, for screen readers and the taskbar's preview.
#include "wizard/title.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/text.h"
#include "window_run.h"

namespace {

using update::UpdateStatus;
using wizard::Page;

TEST(TitleTest, TheTitleNamesThePageAndItsProgress) {
  struct Case {
    wizard::TitleFacts facts;
    std::string part;
  };
  const std::vector<Case> cases = {
      {{Page::Setup}, "Game files"},
      {{Page::Setup, true}, "Update or repair"},
      {{Page::Build, false, false, false, false, 0.42f}, "Building 42 %"},
      {{Page::Build, false, false, false, false, 0.999f}, "Building 99 %"},
      {{Page::Build, false, false, false, true, 0.5f}, "Stopping the build"},
      {{Page::Build, false, true, false, true, 0.5f}, "Build stopped"},
      {{Page::Build, false, true, false, false, 0.5f}, "Build failed"},
      {{Page::Done}, "Ready to play"},
      {{Page::Installed}, "Installed"},
      {{Page::Installed, false, false, false, false, 0, UpdateStatus::Downloading, 0.3f}, "Downloading the update 30 %"},
      {{Page::Installed, false, false, false, false, 0, UpdateStatus::Unpacking, 1.0f}, "Unpacking the update"},
      {{Page::Uninstalled}, "Uninstalled"},
  };
  for (const Case& c : cases) EXPECT_EQ(wizard::WindowTitle(c.facts), "Korvath Eldrune Setup - " + c.part);
}

TEST(TitleTest, TheWindowCarriesTheTitleAsTheBuildGoes) {
  wizard::App app;
  app.page = Page::Build;
  app.progress.running = true;
  std::wstring first, later;
  wizard::DriveApp(app, 6, [&](int frame) {
    wchar_t text[256] = {};
    GetWindowTextW(wizard::MainWindow.hwnd, text, 256);
    if (frame == 3) {
      first = text;
      app.progress.done = true;
    }
    if (frame == 6) later = text;
    return true;
  });
  EXPECT_EQ(util::WideToUtf8(first), "Korvath Eldrune Setup - Building 0 %");
  EXPECT_EQ(util::WideToUtf8(later), "Korvath Eldrune Setup - Build failed");
}

}  // namespace
