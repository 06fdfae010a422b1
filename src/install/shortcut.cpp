#include "install/shortcut.h"

#include <windows.h>
#include <knownfolders.h>
#include <objbase.h>
#include <objidl.h>
#include <shlobj.h>
#include <shobjidl.h>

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

}  // namespace install
