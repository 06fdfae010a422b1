#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "install/manifest.h"

namespace install {

// Removes a file, or a folder with all its content, adding "<path>: <system message>" to `failures`
// when that fails. A missing path is no failure. A symbolic link or junction, at the top or anywhere
// below, is removed as the link itself: nothing it points to is ever touched.
void RemoveAndRecord(std::vector<std::string>& failures, const std::filesystem::path& path);

// Removes the shortcuts to the game's launcher, the uninstall entry, what a build wrote into its work folder (only when it
// holds build.log; the folder itself when that leaves it empty), the downloaded packages and tools,
// and everything the setup placed into the game folder; the saves and settings too unless
// `keep_saves`. The launcher and the game folder itself remain. Inside a folder without kvr.exe or
// setup.ini nothing is touched, and no listed entry is reached through a link. Returns what could
// not be removed.
std::vector<std::string> UninstallFiles(const InstallManifest& manifest, bool keep_saves);

// Removes the launcher, then the game folder if it is empty and no link: the last step of an
// uninstall run from a setup package rather than from the launcher.
void RemoveLauncherAndEmptyFolder(const std::filesystem::path& game_folder);

// Starts a hidden cmd.exe that, a couple of seconds after this program has ended, deletes the
// launcher and then the game folder if it is empty (a game folder that is a link stays).
void ScheduleSelfDelete(const std::filesystem::path& game_folder);

}  // namespace install
