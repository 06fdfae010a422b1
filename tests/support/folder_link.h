#pragma once

#include <windows.h>

#include <filesystem>
#include <string>

#include "util/text.h"

// Folder links for the tests. Windows makes them with CreateSymbolicLinkW. Wine's version of that
// only claims success, and Wine removes a link's target instead of the link, so under Wine the links
// are Unix ones, made and removed with ln and rm; Wine shows them as directory reparse points.

// Wine's Unix name of an existing path, or "" outside Wine.
inline std::wstring WineUnixName(const std::filesystem::path& path) {
  using UnixName = char*(CDECL*)(const wchar_t*);
  auto unix_name = reinterpret_cast<UnixName>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  char* name = unix_name ? unix_name(path.c_str()) : nullptr;
  if (!name) return {};
  std::wstring text = util::Utf8ToWide(name);
  HeapFree(GetProcessHeap(), 0, name);
  return text;
}

inline bool IsFolderLink(const std::filesystem::path& link) {
  DWORD attributes = GetFileAttributesW(link.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Runs a program of the Unix side (under Wine) and waits until `done` holds, for at most 5 seconds:
// Wine gives no handle that waits for a Unix child.
template <typename Done>
bool RunUnix(const std::wstring& command_line, Done done) {
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  std::wstring line = command_line;
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) return false;
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  for (int i = 0; i < 100 && !done(); ++i) Sleep(50);
  return done();
}

inline std::wstring UnixProgram(const char* unix_path) {
  using DosName = wchar_t*(CDECL*)(const char*);
  auto dos_name = reinterpret_cast<DosName>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
  wchar_t* name = dos_name ? dos_name(unix_path) : nullptr;
  if (!name) return {};
  std::wstring text = L"\"" + std::wstring(name) + L"\"";
  HeapFree(GetProcessHeap(), 0, name);
  return text;
}

// Makes `link` a symbolic link to the folder `target`. True when the link is in place.
inline bool MakeFolderLink(const std::filesystem::path& link, const std::filesystem::path& target) {
  std::wstring ln = UnixProgram("/bin/ln");
  if (ln.empty()) {
    CreateSymbolicLinkW(link.c_str(), target.c_str(),
                        SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
    return IsFolderLink(link);
  }
  // The link's folder exists, so Wine can match the case of every step of its name.
  std::wstring unix_link = WineUnixName(link.parent_path()) + L"/" + link.filename().wstring();
  return RunUnix(ln + L" -s \"" + WineUnixName(target) + L"\" \"" + unix_link + L"\"", [&link] { return IsFolderLink(link); });
}

// Removes the link itself, never what it points to.
inline void RemoveFolderLink(const std::filesystem::path& link) {
  if (!IsFolderLink(link)) return;
  std::wstring rm = UnixProgram("/bin/rm");
  if (rm.empty()) {
    RemoveDirectoryW(link.c_str());
    return;
  }
  RunUnix(rm + L" \"" + WineUnixName(link) + L"\"", [&link] { return !IsFolderLink(link); });
}
