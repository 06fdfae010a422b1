#include "wizard/build_page.h"

#include "wizard/widgets.h"

namespace wizard {

// Placeholder until the build and done pages are drawn.
void StartBuild(App& app) { app.page = Page::Build; }
void PageBuild(App&) { PageTitle("Building your game"); }
void BottomBarBuild(App&) {}
void PageDone(App&) { PageTitle("Ready to play"); }
void BottomBarDone(App&) {}
void FinishInstall(App&) {}

}  // namespace wizard
