/*
 * Picks one file or folder through the shell's file-open dialog, owned by the main window, and
 * returns its file-system path. PickPaths sets the options, filters and start folder, shows the
 * dialog modally, then reads its single result. DialogStartFolder walks up from a given path to
 * the nearest plain folder. Every COM object taken here is released before returning, and any
 * failure gives an empty vector. COM must already be initialised on the calling thread, or
 * creation fails.
 */
#include "wizard/file_dialog.h"

#include <windows.h>

#include <shobjidl.h>

#include "wizard/setup_page.h"
#include "wizard/window.h"

namespace wizard {

namespace {

bool IsPlainFolder(const std::filesystem::path& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
         !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

void SetStartFolder(IFileOpenDialog* dialog, const std::wstring& start) {
  std::filesystem::path folder = DialogStartFolder(start);
  if (folder.empty()) return;
  IShellItem* item = nullptr;
  // The shell needs an absolute parse name, which DialogStartFolder supplies; on failure the
  // dialog keeps its own default folder.
  if (FAILED(SHCreateItemFromParsingName(folder.c_str(), nullptr, IID_PPV_ARGS(&item)))) return;
  dialog->SetFolder(item);
  item->Release();
}

std::vector<std::wstring> ChosenPath(IFileOpenDialog* dialog) {
  IShellItem* item = nullptr;
  if (FAILED(dialog->GetResult(&item))) return {};
  std::vector<std::wstring> chosen;
  PWSTR path = nullptr;
  // Items with no file-system path fail here and give an empty result; the returned string is the
  // caller's to free with CoTaskMemFree once copied.
  if (SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &path))) {
    chosen.push_back(path);
    CoTaskMemFree(path);
  }
  item->Release();
  return chosen;
}

}  // namespace

std::filesystem::path DialogStartFolder(const std::filesystem::path& start) {
  std::filesystem::path folder = start;
  while (!folder.empty()) {
    if (IsPlainFolder(folder)) {
      std::error_code error;
      std::filesystem::path absolute = std::filesystem::absolute(folder, error);
      return error ? std::filesystem::path() : absolute;
    }
    std::filesystem::path parent = folder.parent_path();
    // A root such as "C:\" is its own parent and would loop forever; a bare relative name has an
    // empty parent, which ends the loop.
    if (parent == folder) break;
    folder = parent;
  }
  return {};
}

std::vector<std::wstring> PickPaths(bool pick_folder, const wchar_t* title, const std::vector<FileFilter>& filters,
                                    const std::wstring& start) {
  IFileOpenDialog* dialog = nullptr;
  if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&dialog)))) return {};
  FILEOPENDIALOGOPTIONS options = 0;
  dialog->GetOptions(&options);
  options |= pick_folder ? (FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM)
                         : (FOS_FILEMUSTEXIST | FOS_PATHMUSTEXIST | FOS_FORCEFILESYSTEM);
  dialog->SetOptions(options);
  dialog->SetTitle(title);
  if (!filters.empty()) {
    std::vector<COMDLG_FILTERSPEC> specs;
    // The specs point into the strings of `filters`, which live until after SetFileTypes has
    // copied them.
    for (const FileFilter& filter : filters) specs.push_back({filter.name.c_str(), filter.pattern.c_str()});
    dialog->SetFileTypes(static_cast<UINT>(specs.size()), specs.data());
  }
  SetStartFolder(dialog, start);
  std::vector<std::wstring> chosen;
  // Show also fails when the user cancels, which leaves the result empty.
  if (SUCCEEDED(dialog->Show(MainWindow.hwnd))) chosen = ChosenPath(dialog);
  dialog->Release();
  return chosen;
}

}  // namespace wizard
