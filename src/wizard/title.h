#pragma once

// The window's title names the page and the progress: screen readers read nothing ImGui draws, but
// they read the title, and so does the taskbar's preview.

#include <string>

#include "update/update_state.h"
#include "wizard/app.h"

namespace wizard {

struct TitleFacts {
  Page page = Page::Setup;
  bool repair = false;
  bool finished = false;
  bool succeeded = false;
  bool cancel = false;
  float fraction = 0;  // the build's overall fraction
  update::UpdateStatus update = update::UpdateStatus::Idle;
  float update_fraction = 0;
};

TitleFacts TitleFactsOf(const App& app);

// "Korvath Eldrune Setup - " and the page, with the build's or the update's progress.
std::string WindowTitle(const TitleFacts& facts);

// Gives the window `title` when it differs from the last one given.
void ShowTitle(const std::string& title);

}  // namespace wizard
