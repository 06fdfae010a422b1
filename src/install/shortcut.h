#pragma once

#include <filesystem>
#include <string>

namespace install {

// "Korvath Eldrune.lnk" on the user's desktop, or in <sandbox>\Desktop.
std::filesystem::path DesktopShortcutPath();

// "Korvath Eldrune.lnk" directly in the user's Start-menu programs, or in <sandbox>\StartMenu.
std::filesystem::path StartMenuShortcutPath();

// Writes one shell link (no arguments, hot key or show command); an empty icon file sets no icon.
// COM must be initialised on the calling thread. A failed save leaves no file behind.
bool CreateShortcut(const std::wstring& link_file, const std::wstring& target, const std::wstring& working_folder,
                    const std::wstring& icon_file, const std::wstring& description);

}  // namespace install
