#pragma once

#include <windows.h>

#include <filesystem>
#include <string>

#include "support/crash_undo.h"
#include "support/folder_link.h"

// A drive letter nothing uses, mapped to `folder` for as long as it lives: a drive's root that holds
// only what the test puts there, so code that removes or writes at a root reaches nothing else.
// Windows maps the letter for this logon with DefineDosDevice. Wine accepts such a mapping but opens
// no file through it, so there the letter is also a link among the prefix's drives, made with ln; the
// mapping still lists the letter among the drives, as Wine lists a new link only after a restart.
// A crash takes the letter back too.
struct SpareDrive {
  static constexpr char kNoLetter[] = "no spare drive letter could be mapped";

  explicit SpareDrive(const std::filesystem::path& folder) : folder(folder) {
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    // From the end of the alphabet: the host-side drive tests take their letters from M and R upwards.
    for (wchar_t letter = L'Y'; letter >= L'M' && root.empty(); --letter) {
      std::wstring device = std::wstring(1, letter) + L":";
      // A letter that leads elsewhere after all is another program's, taken meanwhile: left alone.
      if (!InUse(letter) && Map(device) && LeadsToFolder(device)) root = device + L"\\";
    }
    if (!root.empty()) CrashUndo::Keep(this, [this] { Unmap(root.wstring().substr(0, 2)); });
  }
  ~SpareDrive() {
    CrashUndo::Forget(this);
    if (!root.empty()) Unmap(root.wstring().substr(0, 2));
  }
  SpareDrive(const SpareDrive&) = delete;
  SpareDrive& operator=(const SpareDrive&) = delete;

  static bool InUse(wchar_t letter) {
    wchar_t target[MAX_PATH];
    std::wstring device = std::wstring(1, letter) + L":";
    return (GetLogicalDrives() & (1u << (letter - L'A'))) || QueryDosDeviceW(device.c_str(), target, MAX_PATH) ||
           GetFileAttributesW((device + L"\\").c_str()) != INVALID_FILE_ATTRIBUTES;
  }

  // The Unix name of the prefix's link for `device`, or "" outside Wine.
  static std::wstring WineDriveLink(const std::wstring& device) {
    std::wstring c_drive = WineUnixName(L"C:\\");
    size_t end = c_drive.rfind(L"/c:/");
    if (end == std::wstring::npos) return {};
    return c_drive.substr(0, end + 1) + static_cast<wchar_t>(device[0] - L'A' + L'a') + L":";
  }

  bool Map(const std::wstring& device) const {
    std::wstring link = WineDriveLink(device);
    // ln refuses a link that is there already, even one that leads nowhere.
    if (!link.empty() &&
        !RunUnix(UnixProgram("/bin/ln") + L" -s \"" + WineUnixName(folder) + L"\" \"" + link + L"\"",
                 [&] { return GetFileAttributesW((device + L"\\").c_str()) != INVALID_FILE_ATTRIBUTES; })) {
      return false;
    }
    return DefineDosDeviceW(0, device.c_str(), folder.c_str());
  }

  void Unmap(const std::wstring& device) const {
    std::wstring link = WineDriveLink(device);
    DefineDosDeviceW(DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE, device.c_str(), folder.c_str());
    if (link.empty()) return;
    // rm takes the link itself, never the folder it leads to.
    RunUnix(UnixProgram("/bin/rm") + L" \"" + link + L"\"",
            [&] { return GetFileAttributesW((device + L"\\").c_str()) == INVALID_FILE_ATTRIBUTES; });
  }

  // Whether a file made through the drive appears in `folder`: the letter is ours, not another's.
  bool LeadsToFolder(const std::wstring& device) const {
    const std::wstring name = L"kvr_spare_drive_" + std::to_wstring(GetCurrentProcessId());
    HANDLE probe = CreateFileW((device + L"\\" + name).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                               nullptr, CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (probe == INVALID_HANDLE_VALUE) return false;
    bool leads = GetFileAttributesW((folder / name).c_str()) != INVALID_FILE_ATTRIBUTES;
    CloseHandle(probe);
    return leads;
  }

  std::filesystem::path folder;
  std::filesystem::path root;  // "Y:\", or empty when no letter could be mapped
};
