#include "install/registration.h"

#include <windows.h>

#include "install/launcher.h"
#include "install/shortcut.h"
#include "install/uninstall_entry.h"
#include "util/env.h"
#include "util/file_system.h"
#include "util/files.h"
#include "util/text.h"

namespace install {
namespace {

// Nothing of that name yet, our own shortcut, or one an earlier install of the game left pointing
// at nothing: anything else there is the player's.
bool OursToWrite(const std::filesystem::path& link, const std::filesystem::path& launcher) {
  uint32_t error = 0;
  if (!util::ReadEntry(link, &error)) return util::IsNotFound(error);
  return ShortcutPointsTo(link, launcher) || ShortcutToGoneLauncher(link);
}

void PlaceShortcut(bool wanted, const std::filesystem::path& link, const std::filesystem::path& launcher,
                   const std::filesystem::path& folder) {
  if (!wanted) {
    RemoveOwnShortcut(link, launcher);
    return;
  }
  if (!OursToWrite(link, launcher)) return;
  CreateShortcut(link.wstring(), launcher.wstring(), folder.wstring(), launcher.wstring(),
                 L"Korvath Eldrune, the PC port built from your own game");
}

}  // namespace

bool RegisterInstall(const InstallManifest& manifest, std::string& error) {
  std::filesystem::path launcher = LauncherPath(manifest.folder);
  std::filesystem::path program = util::ProgramPath();
  // The shortcuts and the uninstall entry start this file: a copy cut short must leave the old one whole.
  if (!util::SameFile(program, launcher) && !util::CopyFileAtomic(program, launcher).ok) {
    error = "Could not write the launcher into " + util::WideToUtf8(manifest.folder.wstring()) + ".";
    return false;
  }
  PlaceShortcut(manifest.desktop, DesktopShortcutPath(), launcher, manifest.folder);
  PlaceShortcut(manifest.start_menu, StartMenuShortcutPath(), launcher, manifest.folder);
  WriteInstallManifest(manifest);
  RegisterUninstallEntry(manifest, util::FolderSize(manifest.folder));
  return true;
}

}  // namespace install
