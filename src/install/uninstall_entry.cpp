/*
 * Writes, reads and deletes the per-user registry entry that lists the game as uninstallable, all
 * under the key UninstallKeyPath gives. RegisterUninstallEntry fills it from the manifest:
 * launcher path, version, folder and size. FindInstalledGame reads back only InstallLocation and
 * rebuilds the rest from that folder through ReadInstallManifest. RemoveUninstallEntry drops the
 * key again.
 */
#include "install/uninstall_entry.h"

#include <windows.h>

#include "install/launcher.h"
#include "install/names.h"
#include "util/env.h"
#include "util/text.h"

namespace install {
namespace {

void SetText(HKEY key, const wchar_t* name, const std::wstring& value) {
  // The byte count includes the closing NUL, so "abc" is stored as (3 + 1) * 2 = 8 bytes; the
  // result is ignored.
  RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

void SetNumber(HKEY key, const wchar_t* name, DWORD value) {
  RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
}

}  // namespace

std::wstring UninstallKeyPath() {
  std::wstring path = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KorvathEldrunePC";
  if (util::SandboxFolder()) path += L"_test";
  return path;
}

std::wstring RepositoryPage() {
  return std::wstring(L"https://github.com/") + kRepository;
}

bool RegisterUninstallEntry(const InstallManifest& manifest, uint64_t folder_bytes) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, UninstallKeyPath().c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                      nullptr, &key, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  std::wstring launcher = LauncherPath(manifest.folder).wstring();
  SetText(key, L"DisplayName", L"Korvath Eldrune (PC port)");
  SetText(key, L"DisplayIcon", launcher);
  SetText(key, L"DisplayVersion", util::Utf8ToWide(manifest.version));
  SetText(key, L"Publisher", L"Korvath Eldrune PC port (built on this PC from your own game)");
  SetText(key, L"InstallLocation", manifest.folder.wstring());
  // Running the launcher with --uninstall starts the removal, while ModifyPath starts it plainly.
  SetText(key, L"UninstallString", util::Quote(launcher) + L" --uninstall");
  SetText(key, L"ModifyPath", util::Quote(launcher));
  SetText(key, L"URLInfoAbout", RepositoryPage());
  // The registry value counts kilobytes: 5,242,880 bytes >> 10 gives 5120.
  SetNumber(key, L"EstimatedSize", static_cast<DWORD>(folder_bytes >> 10));
  // A value of 1 hides the repair choice in the system's installed-programs list.
  SetNumber(key, L"NoRepair", 1);
  RegCloseKey(key);
  return true;
}

void RemoveUninstallEntry() {
  RegDeleteKeyW(HKEY_CURRENT_USER, UninstallKeyPath().c_str());
}

std::optional<InstallManifest> FindInstalledGame() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, UninstallKeyPath().c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  // One unit short of the buffer, so the text always ends in a NUL: a longer location is not ours.
  wchar_t location[520] = {};
  DWORD bytes = sizeof(location) - sizeof(wchar_t);
  LONG read = RegQueryValueExW(key, L"InstallLocation", nullptr, nullptr, reinterpret_cast<BYTE*>(location), &bytes);
  RegCloseKey(key);
  if (read != ERROR_SUCCESS) return std::nullopt;
  std::filesystem::path folder(location);
  // A registered folder that no longer exists counts as no install, so a stale entry finds
  // nothing.
  if (GetFileAttributesW(folder.c_str()) == INVALID_FILE_ATTRIBUTES) return std::nullopt;
  if (std::optional<InstallManifest> manifest = ReadInstallManifest(folder)) return manifest;
  // Every field but `folder` keeps its default here.
  InstallManifest registered;
  registered.folder = folder;
  return registered;
}

}  // namespace install

