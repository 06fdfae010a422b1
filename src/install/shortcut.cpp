#include "install/shortcut.h"

#include <windows.h>
#include <knownfolders.h>
#include <objbase.h>
#include <objidl.h>
#include <shlobj.h>
#include <shobjidl.h>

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

// A launcher that is gone (or a target that is) has no identity left to compare, only its name.
bool SameLauncher(const std::filesystem::path& target, const std::filesystem::path& launcher) {
  std::optional<util::FileId> target_id = util::ReadFileId(target);
  std::optional<util::FileId> launcher_id = util::ReadFileId(launcher);
  if (target_id && launcher_id) return *target_id == *launcher_id;
  std::wstring a = util::LongPath(target);
  std::wstring b = util::LongPath(launcher);
  return !a.empty() && CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()),
                                            TRUE) == CSTR_EQUAL;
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
  std::optional<std::wstring> target = RawTarget(link_file);
  return target && SameLauncher(*target, launcher);
}

bool ShortcutToGoneLauncher(const std::filesystem::path& link_file) {
  std::optional<std::wstring> target = RawTarget(link_file);
  if (!target || target->empty()) return false;
  std::wstring name = std::filesystem::path(*target).filename().wstring();
  uint32_t error = 0;
  return CompareStringOrdinal(name.c_str(), -1, kLauncherName, -1, TRUE) == CSTR_EQUAL &&
         !util::ReadEntry(*target, &error) && util::IsNotFound(error);
}

util::FsResult RemoveOwnShortcut(const std::filesystem::path& link, const std::filesystem::path& launcher) {
  if (!ShortcutPointsTo(link, launcher)) return {};
  return util::RemoveOne(link);
}

}  // namespace install
