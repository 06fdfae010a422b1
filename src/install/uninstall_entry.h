#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "install/manifest.h"

namespace install {

// The per-user uninstall key below HKEY_CURRENT_USER; a sandboxed run gets its own "_test" key so it
// never touches the real entry.
std::wstring UninstallKeyPath();

// The GitHub page of the project's repository, shown as the entry's "about" link.
std::wstring RepositoryPage();

// Creates or opens the key and writes the entry's ten values. False only when the key could not be
// created or opened; single values are written without checks.
bool RegisterUninstallEntry(const InstallManifest& manifest, uint64_t folder_bytes);

// Deletes the key; a missing key is fine.
void RemoveUninstallEntry();

// The registered game: none when nothing usable is registered or its folder is gone; only `folder`
// when the folder lost its setup.ini.
std::optional<InstallManifest> FindInstalledGame();

}  // namespace install
