#pragma once

#include "kvr_repository.h"

// The names under which the installed game is known to Windows and to the user.
namespace install {

inline constexpr wchar_t kGameTitle[] = L"Korvath Eldrune";
inline constexpr wchar_t kLauncherName[] = L"Korvath Eldrune Launcher.exe";

// The project's repository on GitHub as owner/name, set at build time: the uninstall entry links its
// page and the release check asks its latest release.
inline constexpr wchar_t kRepository[] = L"" KVR_REPOSITORY_TEXT;

}  // namespace install
