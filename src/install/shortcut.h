#pragma once

#include <filesystem>
#include <string>

#include "util/file_system.h"

namespace install {

// "Korvath Eldrune.lnk" on the user's desktop, or in <sandbox>\Desktop.
std::filesystem::path DesktopShortcutPath();

// "Korvath Eldrune.lnk" directly in the user's Start-menu programs, or in <sandbox>\StartMenu.
std::filesystem::path StartMenuShortcutPath();

// Writes one shell link (no arguments, hot key or show command); an empty icon file sets no icon.
// COM must be initialised on the calling thread. A failed save leaves no file behind.
bool CreateShortcut(const std::wstring& link_file, const std::wstring& target, const std::wstring& working_folder,
                    const std::wstring& icon_file, const std::wstring& description);

// True when `link_file` is a shell link whose target (environment variables expanded) is
// `launcher`: the same file by identity when both exist on this PC's own drives, else the same full
// path whatever the case (a share is never opened for this). False for a missing file and for anything
// that is no shell link. COM must be initialised on the calling thread.
bool ShortcutPointsTo(const std::filesystem::path& link_file, const std::filesystem::path& launcher);

// True when `link_file` is a shell link to a launcher of this game (by its file name) that is no longer
// there, on a drive of this PC that is: what an install removed by hand leaves on the desktop. COM must be initialised.
bool ShortcutToGoneLauncher(const std::filesystem::path& link_file);

// Removes `link` only when it is our shortcut to `launcher`. A player may keep a shortcut of the same
// name to something else, or a file that is no shortcut at all: that, like a missing link, is success
// and stays as it is. COM must be initialised on the calling thread.
util::FsResult RemoveOwnShortcut(const std::filesystem::path& link, const std::filesystem::path& launcher);

}  // namespace install
