/*
 * Builds the window's title from the App's page, build and update state, and sets it only when the
 * text or the window changes. TitleFactsOf copies what the text needs, PagePart chooses the words
 * for each page, and ShowTitle remembers what it last set.
 */
#include "wizard/title.h"

#include <windows.h>

#include <cmath>

#include "builder/build_plan.h"
#include "util/text.h"
#include "wizard/window.h"

namespace wizard {

namespace {

std::string Percent(float fraction) {
  // The small nudge keeps float error from losing a percent: 0.29 times 100 comes out just under
  // 29, and it floors to 29 only with the nudge.
  return std::to_string(static_cast<int>(std::floor(fraction * 100.0f + 1e-4f))) + " %";
}

std::string BuildPart(const TitleFacts& facts) {
  // A failed build says whether the user stopped it; a running build that is being stopped says so
  // before it ends.
  if (facts.finished && !facts.succeeded) return facts.cancel ? "Build stopped" : "Build failed";
  if (facts.cancel) return "Stopping the build";
  return "Building " + Percent(facts.fraction);
}

std::string InstalledPart(const TitleFacts& facts) {
  if (facts.update == update::UpdateStatus::Downloading) return "Downloading the update " + Percent(facts.update_fraction);
  if (facts.update == update::UpdateStatus::Unpacking) return "Unpacking the update";
  return "Installed";
}

std::string PagePart(const TitleFacts& facts) {
  switch (facts.page) {
    case Page::Setup: return facts.repair ? "Update or repair" : "Game files";
    case Page::Build: return BuildPart(facts);
    case Page::Done: return "Ready to play";
    case Page::Installed: return InstalledPart(facts);
    case Page::Uninstalled: return "Uninstalled";
  }
  return {};
}

}  // namespace

TitleFacts TitleFactsOf(const App& app) {
  TitleFacts facts;
  facts.page = app.page;
  facts.repair = app.repair;
  facts.finished = app.progress.done;
  facts.succeeded = app.progress.succeeded;
  facts.cancel = app.progress.cancel;
  facts.fraction = builder::OverallFraction(app.progress);
  facts.update = app.update.status;
  facts.update_fraction = app.update.progress;
  return facts;
}

std::string WindowTitle(const TitleFacts& facts) { return "Korvath Eldrune Setup - " + PagePart(facts); }

void ShowTitle(const std::string& title) {
  static std::string shown;
  static HWND shown_on = nullptr;
  // A new window handle gets the title again even when the text is the same.
  if (!MainWindow.hwnd || (title == shown && shown_on == MainWindow.hwnd)) return;
  shown = title;
  shown_on = MainWindow.hwnd;
  SetWindowTextW(MainWindow.hwnd, util::Utf8ToWide(title).c_str());
}

}  // namespace wizard
