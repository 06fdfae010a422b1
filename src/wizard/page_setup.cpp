#include "wizard/setup_page.h"

#include "wizard/widgets.h"

namespace wizard {

// Placeholder until the setup page is drawn.
void PageSetup(App&) { PageTitle("Build your game"); }
void BottomBarSetup(App&) {}
void ToolsCard(App&) {}
void FixToolsNow(App& app) { app.tools_busy = false; }
std::vector<std::wstring> PickPaths(bool, const wchar_t*, const std::vector<FileFilter>&, const std::wstring&) {
  return {};
}

}  // namespace wizard
