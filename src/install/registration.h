#pragma once

#include <string>

#include "install/manifest.h"

namespace install {

// Turns a built game folder into an installed program for this user: the launcher copy, the wanted
// shortcuts (unwanted ones deleted), setup.ini and the uninstall entry. Registering again refreshes
// all of them. Only a failed launcher copy is reported, in `error`; then nothing else is done.
bool RegisterInstall(const InstallManifest& manifest, std::string& error);

}  // namespace install
