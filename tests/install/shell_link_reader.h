/*
 * Loads a .lnk file through the shell-link COM object and reads back its target, working folder,
 * description, icon and arguments. The calling thread must already have COM set up, or creation
 * fails and an unloaded, empty result comes back.
 */
#pragma once

#include <windows.h>
#include <objidl.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <filesystem>
#include <string>

// What the shell reads from a .lnk file, through the same interfaces Explorer uses.
struct ShellLinkFields {
  bool loaded = false;
  std::filesystem::path target;
  std::filesystem::path working_folder;
  std::wstring description;
  std::filesystem::path icon;
  // Stays -1 unless the link loaded and GetIconLocation wrote an index.
  int icon_index = -1;
  std::wstring arguments;
};

inline ShellLinkFields ReadShellLink(const std::filesystem::path& link_file) {
  ShellLinkFields fields;
  IShellLinkW* link = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&link)))) {
    return fields;
  }
  IPersistFile* file = nullptr;
  if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
    fields.loaded = SUCCEEDED(file->Load(link_file.c_str(), STGM_READ));
    file->Release();
  }
  wchar_t text[1024] = {};
  if (fields.loaded) {
    // SLGP_RAWPATH returns the stored path without expanding environment strings; a getter that
    // fails leaves its field empty.
    if (SUCCEEDED(link->GetPath(text, 1024, nullptr, SLGP_RAWPATH))) fields.target = text;
    text[0] = 0;
    if (SUCCEEDED(link->GetWorkingDirectory(text, 1024))) fields.working_folder = text;
    text[0] = 0;
    if (SUCCEEDED(link->GetDescription(text, 1024))) fields.description = text;
    text[0] = 0;
    if (SUCCEEDED(link->GetIconLocation(text, 1024, &fields.icon_index))) fields.icon = text;
    text[0] = 0;
    if (SUCCEEDED(link->GetArguments(text, 1024))) fields.arguments = text;
  }
  link->Release();
  return fields;
}
