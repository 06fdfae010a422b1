#include "wizard/installed_page.h"

#include "wizard/widgets.h"

namespace wizard {

// Placeholder until the installed pages are drawn.
void PageInstalled(App&) { PageTitle("Korvath Eldrune is installed"); }
void PageUninstalled(App&) { PageTitle("Uninstalled"); }
void BottomBarInstalled(App&) {}
void PlayGame(App&) {}
void LaunchGame(App&) {}
void StartRepair(App&) {}

}  // namespace wizard
