#pragma once

#include <filesystem>

namespace install {

// <game folder>\Korvath Eldrune Launcher.exe: the setup's copy that starts, updates and removes the game.
std::filesystem::path LauncherPath(const std::filesystem::path& game_folder);

// True when this program's own file name is the launcher's, in any letter case.
bool RunsAsLauncher();

}  // namespace install
