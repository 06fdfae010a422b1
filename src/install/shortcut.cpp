#include "install/shortcut.h"

#include <windows.h>
#include <knownfolders.h>
#include <objbase.h>
#include <objidl.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cwctype>
#include <optional>

#include "install/names.h"
#include "util/env.h"

namespace install {
namespace {

std::filesystem::path ShortcutIn(const KNOWNFOLDERID& known_folder, const wchar_t* sandbox_folder) {
  std::filesystem::path folder;
  if (const std::wstring* sandbox = util::SandboxFolder()) {
    folder = std::filesystem::path(*sandbox) / sandbox_folder;
  } else {
    folder = util::KnownFolder(known_folder);
  }
  return folder / (std::wstring(kGameTitle) + L".lnk");
}

// The target as the link stores it, unresolved: a link that once named our launcher must not count as
// ours because the shell would search its way to some other file. None when the file is no shell link.
std::optional<std::wstring> RawTarget(const std::filesystem::path& link_file) {
  IShellLinkW* link = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&link)))) {
    return std::nullopt;
  }
  std::optional<std::wstring> target;
  IPersistFile* file = nullptr;
  if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
    std::wstring text(32768, L'\0');
    if (SUCCEEDED(file->Load(link_file.c_str(), STGM_READ)) &&
        SUCCEEDED(link->GetPath(text.data(), static_cast<int>(text.size()), nullptr, SLGP_RAWPATH))) {
      target = text.c_str();
    }
    file->Release();
  }
  link->Release();
  return target;
}

// The target as the shell would start it: environment variables expanded. "" when that fails.
std::wstring ExpandedTarget(const std::wstring& raw) {
  std::wstring expanded(32768, L'\0');
  DWORD length = ExpandEnvironmentStringsW(raw.c_str(), expanded.data(), static_cast<DWORD>(expanded.size()));
  if (length == 0 || length > expanded.size()) return {};
  expanded.resize(length - 1);
  return expanded;
}

// The link's target as the shell would start it; "" for no shell link.
std::wstring TargetOf(const std::filesystem::path& link_file) {
  std::optional<std::wstring> raw = RawTarget(link_file);
  return raw ? ExpandedTarget(*raw) : std::wstring();
}

// "D:\..." with its drive's root: the only targets whose fate can be told without the network.
std::optional<std::wstring> LocalDriveRoot(const std::wstring& target) {
  if (target.size() < 3 || !iswalpha(target[0]) || target[1] != L':' || target[2] != L'\\') return std::nullopt;
  std::wstring root = target.substr(0, 3);
  if (GetDriveTypeW(root.c_str()) == DRIVE_REMOTE) return std::nullopt;
  return root;
}

bool SameText(const std::wstring& a, const std::wstring& b) {
  return !a.empty() && CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()),
                                            TRUE) == CSTR_EQUAL;
}

// A launcher that is gone (or a target that is) has no identity left to compare, only its name. A
// target on a share is compared by name alone too: a server that is off would hold the window for
// as long as the network waits.
bool SameLauncher(const std::wstring& target, const std::filesystem::path& launcher) {
  if (LocalDriveRoot(target) && LocalDriveRoot(launcher.wstring())) {
    std::optional<util::FileId> target_id = util::ReadFileId(target);
    std::optional<util::FileId> launcher_id = util::ReadFileId(launcher);
    if (target_id && launcher_id) return *target_id == *launcher_id;
  }
  return SameText(util::LongPath(target), util::LongPath(launcher));
}

}  // namespace

std::filesystem::path DesktopShortcutPath() {
  return ShortcutIn(FOLDERID_Desktop, L"Desktop");
}

std::filesystem::path StartMenuShortcutPath() {
  return ShortcutIn(FOLDERID_Programs, L"StartMenu");
}

bool CreateShortcut(const std::wstring& link_file, const std::wstring& target, const std::wstring& working_folder,
                    const std::wstring& icon_file, const std::wstring& description) {
  IShellLinkW* link = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&link)))) {
    return false;
  }
  link->SetPath(target.c_str());
  link->SetWorkingDirectory(working_folder.c_str());
  link->SetDescription(description.c_str());
  if (!icon_file.empty()) link->SetIconLocation(icon_file.c_str(), 0);

  std::filesystem::path link_path(link_file);
  std::error_code ignored;
  if (link_path.has_parent_path()) std::filesystem::create_directories(link_path.parent_path(), ignored);

  bool saved = false;
  IPersistFile* file = nullptr;
  if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
    saved = SUCCEEDED(file->Save(link_file.c_str(), TRUE));
    file->Release();
  }
  link->Release();
  return saved;
}

bool ShortcutPointsTo(const std::filesystem::path& link_file, const std::filesystem::path& launcher) {
  std::wstring target = TargetOf(link_file);
  return !target.empty() && SameLauncher(target, launcher);
}

bool ShortcutToGoneLauncher(const std::filesystem::path& link_file) {
  std::wstring target = TargetOf(link_file);
  // Only a target on a drive that is here can be known to be gone: a disk that is unplugged, or a
  // share that is off, may still hold that launcher.
  std::optional<std::wstring> root = LocalDriveRoot(target);
  if (!root || GetFileAttributesW(root->c_str()) == INVALID_FILE_ATTRIBUTES) return false;
  uint32_t error = 0;
  return SameText(std::filesystem::path(target).filename().wstring(), kLauncherName) &&
         !util::ReadEntry(target, &error) && util::IsNotFound(error);
}

util::FsResult RemoveOwnShortcut(const std::filesystem::path& link, const std::filesystem::path& launcher) {
  if (!ShortcutPointsTo(link, launcher)) return {};
  return util::RemoveOne(link);
}

}  // namespace install
