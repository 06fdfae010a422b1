#pragma once

#include <filesystem>

#include "util/file_system.h"

namespace install {

// Creates the game folder and any missing parents (those as any folder is created). Outside the
// user's profile the game folder itself gets an access list of its own instead of the inherited one:
// full control for this user, SYSTEM and the administrators, nobody else, passed on to everything
// that goes in it. A folder that exists already is left as it is.
util::FsResult CreateGameFolder(const std::filesystem::path& folder);

}  // namespace install
