#include "install/uninstall.h"

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <algorithm>
#include <optional>

#include "install/launcher.h"
#include "install/shortcut.h"
#include "install/uninstall_entry.h"
#include "toolchain/build_environment.h"
#include "util/env.h"
#include "util/file_system.h"
#include "util/process.h"
#include "util/text.h"

namespace install {
namespace {

namespace fs = std::filesystem;

// What the setup builds or copies into the game folder, in the order they are removed.
constexpr const wchar_t* kGameFolderNames[] = {
    L"kvr.exe",          L"kvr.pdb",        L"orboruntime.dll",          L"orbogpu-xenos.dll",
    L"orboffmpeg.dll",   L"orbomspack.dll", L"msvcp140.dll",             L"msvcp140_atomic_wait.dll",
    L"vcruntime140.dll", L"vcruntime140_1.dll", L"setup.ini",           L"setup_files.txt",
    L"native_shaders",   L"logs",           L"cmdbuf",                   L"crashes",
    // What a launcher copy cut short by a crash leaves beside the launcher.
    L"Korvath Eldrune Launcher.exe.part",
};

constexpr char kThroughLink[] = "reached through a link, so it was left alone.";

// What the game itself leaves in UserData besides the saves and settings.
constexpr const wchar_t* kUserDataNames[] = {L"cache", L"logs", L"crashes"};

// What a build writes into its work folder: all the uninstall takes from it. build.log, the mark
// that the folder is a build's, goes last so that a second uninstall still knows the folder.
constexpr const wchar_t* kWorkFolderNames[] = {
    L"generated",     L"obj",         L"kvr_config.toml", L"kvr_manifest.toml", L"translated.ok",
    L"link.log",      L"link.rsp",    L"kvr.exe",         L"kvr.pdb",           L"shaders",
    L"shaders.log",   L"shaders.ok",  L"collect.log",     L"collect_config.toml", L"link.ok",
    L"msvcp140.dll",  L"msvcp140_atomic_wait.dll", L"vcruntime140.dll", L"vcruntime140_1.dll",
    L"build.lock",    L"build.log",
};

// Folders that hold the user's own things: a work folder that is one of them, or holds one, stays
// even when empty.
const KNOWNFOLDERID* const kUserFolders[] = {
    &FOLDERID_Profile,      &FOLDERID_Desktop,      &FOLDERID_Documents,     &FOLDERID_Downloads,
    &FOLDERID_Pictures,     &FOLDERID_Music,        &FOLDERID_Videos,        &FOLDERID_LocalAppData,
    &FOLDERID_RoamingAppData, &FOLDERID_ProgramFiles, &FOLDERID_ProgramFilesX86, &FOLDERID_Windows,
};

bool IsLink(const fs::path& path) {
  std::optional<util::FileEntry> entry = util::ReadEntry(path);
  return entry && entry->is_link;
}

bool IsFile(const fs::path& path) {
  std::optional<util::FileEntry> entry = util::ReadEntry(path);
  return entry && !entry->is_folder;
}

bool IsVolumeRoot(const fs::path& folder) {
  wchar_t volume[MAX_PATH + 1] = {};
  if (!GetVolumePathNameW(folder.c_str(), volume, MAX_PATH)) return !folder.lexically_normal().has_relative_path();
  return util::SameFile(volume, folder);
}

// Whether the work folder itself may go once it is empty: not a drive's root, no folder of the
// user's or Windows' own, nor the data folder or the game folder, nor one holding them. An empty
// Downloads is still the user's Downloads.
bool MayRemoveEmptyWorkFolder(const fs::path& work, const fs::path& game_folder) {
  if (IsVolumeRoot(work) || util::IsAtOrBelow(util::DataFolder(), work)) return false;
  for (const KNOWNFOLDERID* id : kUserFolders) {
    fs::path known = util::KnownFolder(*id);
    if (!known.empty() && util::IsAtOrBelow(known, work)) return false;
  }
  return game_folder.empty() || (!util::IsAtOrBelow(game_folder, work) && !util::IsAtOrBelow(work, game_folder));
}

// Whether removing `path` would touch the user's own game copy or setup package: it holds one, or
// lies in one (a work folder that is the extracted game folder itself).
bool TouchesUsersCopy(const fs::path& path, const InstallManifest& manifest) {
  for (const fs::path* kept : {&manifest.source, &manifest.package}) {
    if (!kept->empty() && (util::IsAtOrBelow(*kept, path) || util::IsAtOrBelow(path, *kept))) return true;
  }
  return false;
}

// Only what a build writes leaves the work folder, whatever else lives there (the user's disc
// images, say); the folder itself goes only when that left it empty. A folder without build.log is
// no build's and stays as it is.
void RemoveWorkFolder(std::vector<std::string>& failures, const InstallManifest& manifest) {
  const fs::path& work = manifest.build_dir;
  if (work.empty() || !IsFile(work / L"build.log")) return;
  for (const wchar_t* name : kWorkFolderNames) {
    if (!TouchesUsersCopy(work / name, manifest)) RemoveAndRecord(failures, work / name);
  }
  // A work folder that is a link goes as a link, however full its target: it stays.
  if (!IsLink(work) && MayRemoveEmptyWorkFolder(work, manifest.folder)) util::RemoveOne(work);
}

// The saves and settings a listed entry must not take with it while the user keeps them: UserData,
// anything in it and anything holding it, and kvr.toml, however the list spells them.
struct KeptSaves {
  std::optional<util::FileId> user_data;
  std::optional<util::FileId> settings;

  // `relative` is the entry's steps below the game folder, reached without a link.
  bool Holds(const fs::path& game_folder, const fs::path& relative) const {
    fs::path step = game_folder;
    for (const fs::path& name : relative) {
      step /= name;
      if (user_data && util::ReadFileId(step) == user_data) return true;
    }
    return settings && util::ReadFileId(step) == settings;
  }
};

// Removes one listed entry if it is still the setup's to remove; a folder is noted for later. An
// entry reached through a link is left, and said.
void RemoveListedEntry(const fs::path& game_folder, const fs::path& entry, const KeptSaves* kept,
                       std::vector<std::wstring>& folders, std::vector<std::string>& failures) {
  fs::path relative = entry.lexically_relative(game_folder);
  if (util::PassesThroughLink(game_folder, relative)) {
    failures.push_back(util::WideToUtf8(entry.wstring()) + ": " + kThroughLink);
    return;
  }
  if (kept && kept->Holds(game_folder, relative)) return;
  std::optional<util::FileEntry> found = util::ReadEntry(entry);
  if (!found) return;
  if (found->is_folder && !found->is_link) {
    folders.push_back(entry.wstring());
  } else {
    util::RemoveOneInside(entry, game_folder);
  }
}

// The game files the build placed: files one by one, then every listed folder that is empty by now,
// deepest first. Links are removed as links, and nothing is reached through one; other failures are
// left for the user's own eyes.
void RemoveListedFiles(std::vector<std::string>& failures, const fs::path& game_folder, bool keep_saves) {
  KeptSaves kept;
  if (keep_saves) kept = {util::ReadFileId(game_folder / L"UserData"), util::ReadFileId(game_folder / L"kvr.toml")};
  std::vector<std::wstring> folders;
  ForEachSetupFile(game_folder, [&](const fs::path& entry) {
    RemoveListedEntry(game_folder, entry, keep_saves ? &kept : nullptr, folders, failures);
  });
  std::stable_sort(folders.begin(), folders.end(),
                   [](const std::wstring& a, const std::wstring& b) { return a.size() > b.size(); });
  for (const std::wstring& folder : folders) util::RemoveOneInside(folder, game_folder);
}

// What the game leaves in UserData, then the saves and settings unless kept. A UserData that is a
// link to another drive or to OneDrive is the player's own arrangement: kept saves keep the link,
// and nothing is removed through it.
void RemoveUserData(std::vector<std::string>& failures, const fs::path& folder, bool keep_saves) {
  fs::path user_data = folder / L"UserData";
  bool linked = IsLink(user_data);
  if (!linked) {
    for (const wchar_t* name : kUserDataNames) RemoveAndRecord(failures, user_data / name);
  }
  if (keep_saves) {
    if (!linked) util::RemoveOne(user_data);
    return;
  }
  RemoveAndRecord(failures, user_data);
  RemoveAndRecord(failures, folder / L"kvr.toml");
}

// Our shortcuts to this game's launcher; a player's own of the same name stays.
void RemoveShortcuts(std::vector<std::string>& failures, const fs::path& game_folder) {
  if (game_folder.empty()) return;
  // The links are read through the shell, whichever thread the uninstall runs on.
  HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  for (const fs::path& link : {DesktopShortcutPath(), StartMenuShortcutPath()}) {
    util::FsResult removed = RemoveOwnShortcut(link, LauncherPath(game_folder));
    if (!removed.ok) failures.push_back(util::WideToUtf8(link.wstring()) + ": " + util::ErrorText(removed.error));
  }
  if (SUCCEEDED(com)) CoUninitialize();
}

}  // namespace

void RemoveAndRecord(std::vector<std::string>& failures, const fs::path& path) {
  util::FsResult removed = util::RemoveTree(path);
  if (!removed.ok) failures.push_back(util::WideToUtf8(path.wstring()) + ": " + util::ErrorText(removed.error));
}

std::vector<std::string> UninstallFiles(const InstallManifest& manifest, bool keep_saves) {
  std::vector<std::string> failures;
  RemoveShortcuts(failures, manifest.folder);
  RemoveUninstallEntry();
  RemoveWorkFolder(failures, manifest);
  RemoveAndRecord(failures, util::DataFolder() / L"packages");
  RemoveAndRecord(failures, util::DataFolder() / L"tools");

  const fs::path& folder = manifest.folder;
  if (folder.empty()) return failures;
  // Another product's setup.ini is no sign of our game.
  if (!IsFile(folder / L"kvr.exe") && !IsWrittenBySetup(folder)) return failures;
  RemoveListedFiles(failures, folder, keep_saves);
  for (const wchar_t* name : kGameFolderNames) RemoveAndRecord(failures, folder / name);
  RemoveUserData(failures, folder, keep_saves);
  return failures;
}

void RemoveLauncherAndEmptyFolder(const fs::path& game_folder) {
  util::RemoveOne(LauncherPath(game_folder));
  if (!IsLink(game_folder)) util::RemoveOne(game_folder);
}

void ScheduleSelfDelete(const fs::path& game_folder) {
  // Windows' own cmd.exe by full path: a bare name would be looked up in the game folder first.
  fs::path cmd = util::SystemToolPath(L"cmd.exe");
  // The paths reach cmd.exe only through variables that it expands once, between quotes, so no
  // name can add a command or expand a variable of its own. The ping is the delay in which this
  // program ends and lets go of its file; rmdir only removes an empty folder, so kept saves keep theirs.
  std::wstring command = util::Quote(cmd.wstring()) +
                         L" /d /v:off /c ping -n 3 127.0.0.1 >nul & del /f /q \"%KVR_LAUNCHER%\"";
  // rmdir takes a link whatever its target holds: a game folder moved elsewhere and linked back
  // would lose the way to the saves kept there.
  if (!IsLink(game_folder)) command += L" & rmdir \"%KVR_GAME_FOLDER%\"";
  toolchain::BuildEnvironment environment = toolchain::SetEnvVar(
      toolchain::SetEnvVar(toolchain::OwnEnvironment(), L"KVR_LAUNCHER", LauncherPath(game_folder).wstring()),
      L"KVR_GAME_FOLDER", game_folder.wstring());
  std::wstring working_folder = cmd.parent_path().wstring();
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (CreateProcessW(cmd.c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT,
                     environment.data(), working_folder.c_str(), &startup, &process)) {
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
}

}  // namespace install
