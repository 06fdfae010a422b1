#include "install/uninstall.h"

#include <windows.h>

#include <algorithm>
#include <system_error>

#include "install/launcher.h"
#include "install/shortcut.h"
#include "install/uninstall_entry.h"
#include "util/env.h"
#include "util/process.h"
#include "util/text.h"

namespace install {
namespace {

// What the setup builds or copies into the game folder, in the order they are removed.
constexpr const wchar_t* kGameFolderNames[] = {
    L"kvr.exe",          L"kvr.pdb",        L"orboruntime.dll",          L"orbogpu-xenos.dll",
    L"orboffmpeg.dll",   L"orbomspack.dll", L"msvcp140.dll",             L"msvcp140_atomic_wait.dll",
    L"vcruntime140.dll", L"vcruntime140_1.dll", L"setup.ini",           L"setup_files.txt",
    L"native_shaders",   L"logs",           L"cmdbuf",                   L"crashes",
};

// What the game itself leaves in UserData besides the saves and settings.
constexpr const wchar_t* kUserDataNames[] = {L"cache", L"logs", L"crashes"};

// A folder we may enter. A reparse point (symbolic link, junction, mount point) is never entered:
// its content belongs to wherever it points.
bool IsRealFolder(DWORD attributes) {
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Removes a file, an empty folder, or a link as the link itself. Returns the system's error code.
DWORD RemoveSingle(const std::wstring& path, DWORD attributes) {
  BOOL removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str());
  return removed ? ERROR_SUCCESS : GetLastError();
}

// Empties and removes a real folder without entering any link below it. Goes on past entries that
// cannot be removed and returns the first error.
DWORD RemoveTree(const std::wstring& folder) {
  DWORD first_error = ERROR_SUCCESS;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      std::wstring path = folder + L"\\" + name;
      DWORD error = IsRealFolder(found.dwFileAttributes) ? RemoveTree(path) : RemoveSingle(path, found.dwFileAttributes);
      if (first_error == ERROR_SUCCESS) first_error = error;
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  DWORD error = RemoveSingle(folder, FILE_ATTRIBUTE_DIRECTORY);
  return first_error != ERROR_SUCCESS ? first_error : error;
}

bool IsFile(const std::filesystem::path& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The game files the build placed: files one by one, then every listed folder that is empty by now,
// deepest first. Links are removed as links; failures are left for the user's own eyes.
void RemoveListedFiles(const std::filesystem::path& game_folder) {
  std::vector<std::wstring> folders;
  for (const std::filesystem::path& entry : ReadSetupFiles(game_folder)) {
    std::error_code ec;
    if (std::filesystem::is_directory(entry, ec)) {
      folders.push_back(entry.wstring());
    } else {
      DeleteFileW(entry.c_str());
    }
  }
  std::stable_sort(folders.begin(), folders.end(),
                   [](const std::wstring& a, const std::wstring& b) { return a.size() > b.size(); });
  for (const std::wstring& folder : folders) RemoveDirectoryW(folder.c_str());
}

}  // namespace

void RemoveAndRecord(std::vector<std::string>& failures, const std::filesystem::path& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  DWORD error = RemoveSingle(path.wstring(), attributes);
  if (error == ERROR_DIR_NOT_EMPTY && IsRealFolder(attributes)) error = RemoveTree(path.wstring());
  if (error != ERROR_SUCCESS) {
    failures.push_back(util::WideToUtf8(path.wstring()) + ": " + std::system_category().message(static_cast<int>(error)));
  }
}

std::vector<std::string> UninstallFiles(const InstallManifest& manifest, bool keep_saves) {
  std::vector<std::string> failures;
  RemoveAndRecord(failures, DesktopShortcutPath());
  RemoveAndRecord(failures, StartMenuShortcutPath());
  RemoveUninstallEntry();
  // Only a folder that a build marked as its own is removed: the field could name any folder.
  if (!manifest.build_dir.empty() && IsFile(manifest.build_dir / L"build.log")) RemoveAndRecord(failures, manifest.build_dir);
  RemoveAndRecord(failures, util::DataFolder() / L"packages");
  RemoveAndRecord(failures, util::DataFolder() / L"tools");

  const std::filesystem::path& folder = manifest.folder;
  if (folder.empty()) return failures;
  if (!IsFile(folder / L"kvr.exe") && !IsFile(folder / L"setup.ini")) return failures;
  RemoveListedFiles(folder);
  for (const wchar_t* name : kGameFolderNames) RemoveAndRecord(failures, folder / name);
  std::filesystem::path user_data = folder / L"UserData";
  for (const wchar_t* name : kUserDataNames) RemoveAndRecord(failures, user_data / name);
  if (keep_saves) {
    RemoveDirectoryW(user_data.c_str());
  } else {
    RemoveAndRecord(failures, user_data);
    RemoveAndRecord(failures, folder / L"kvr.toml");
  }
  return failures;
}

void ScheduleSelfDelete(const std::filesystem::path& game_folder) {
  // Windows' own cmd.exe by full path: a bare name would be looked up in the game folder first.
  std::filesystem::path cmd = util::SystemToolPath(L"cmd.exe");
  // The ping is the delay in which this program ends and lets go of its file; rmdir only removes
  // an empty folder, so kept saves keep theirs.
  std::wstring command = util::Quote(cmd.wstring()) + L" /c ping -n 3 127.0.0.1 >nul & del /f /q " +
                         util::Quote(LauncherPath(game_folder).wstring()) + L" & rmdir " +
                         util::Quote(game_folder.wstring());
  std::wstring working_folder = cmd.parent_path().wstring();
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (CreateProcessW(cmd.c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                     working_folder.c_str(), &startup, &process)) {
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
}

}  // namespace install
