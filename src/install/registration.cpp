#include "install/registration.h"

#include <windows.h>

#include "install/launcher.h"
#include "install/shortcut.h"
#include "install/uninstall_entry.h"
#include "util/env.h"
#include "util/files.h"
#include "util/text.h"

namespace install {
namespace {

bool FileIdentity(const std::filesystem::path& path, BY_HANDLE_FILE_INFORMATION& info) {
  HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  BOOL ok = GetFileInformationByHandle(file, &info);
  CloseHandle(file);
  return ok != FALSE;
}

// Compared by the file system's identity, so another spelling of the same path, or a hard link,
// still counts as the same file.
bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
  BY_HANDLE_FILE_INFORMATION first{}, second{};
  if (!FileIdentity(a, first) || !FileIdentity(b, second)) return false;
  return first.dwVolumeSerialNumber == second.dwVolumeSerialNumber && first.nFileIndexHigh == second.nFileIndexHigh &&
         first.nFileIndexLow == second.nFileIndexLow;
}

void PlaceShortcut(bool wanted, const std::filesystem::path& link, const std::filesystem::path& launcher,
                   const std::filesystem::path& folder) {
  if (!wanted) {
    DeleteFileW(link.c_str());
    return;
  }
  CreateShortcut(link.wstring(), launcher.wstring(), folder.wstring(), launcher.wstring(),
                 L"Korvath Eldrune, the PC port built from your own game");
}

}  // namespace

bool RegisterInstall(const InstallManifest& manifest, std::string& error) {
  std::filesystem::path launcher = LauncherPath(manifest.folder);
  std::filesystem::path program = util::ProgramPath();
  if (!SameFile(program, launcher) && !CopyFileW(program.c_str(), launcher.c_str(), FALSE)) {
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
