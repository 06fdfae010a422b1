/*
 * Places the launcher copy directly in a game folder and tells whether the running program is that
 * copy, judged by file name alone.
 */
#include "install/launcher.h"

#include "install/names.h"
#include "util/env.h"
#include "util/text.h"

namespace install {

std::filesystem::path LauncherPath(const std::filesystem::path& game_folder) {
  return game_folder / kLauncherName;
}

bool RunsAsLauncher() {
  return util::AsciiLower(util::WideToUtf8(util::ProgramPath().filename().wstring())) ==
         util::AsciiLower(util::WideToUtf8(kLauncherName));
}

}  // namespace install
