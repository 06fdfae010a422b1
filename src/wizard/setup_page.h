#pragma once

#include <string>
#include <vector>

#include "wizard/app.h"

namespace wizard {

// One file type offered by an open dialog.
struct FileFilter {
  std::wstring name;
  std::wstring pattern;
};

// The game card, the tools card, the install-folder card; and the page's bottom bar with the space
// check and the build button.
void PageSetup(App& app);
void BottomBarSetup(App& app);

// The "C++ BUILD TOOLS" card.
void ToolsCard(App& app);

// Runs Microsoft's installer for the missing piece on tools_thread; tools_busy is already set.
void FixToolsNow(App& app);

// A Windows open dialog owned by the window; the chosen path, or nothing when cancelled or failed.
std::vector<std::wstring> PickPaths(bool pick_folder, const wchar_t* title, const std::vector<FileFilter>& filters,
                                    const std::wstring& start);

}  // namespace wizard
