#pragma once

#include <windows.h>
#include <knownfolders.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/crash_undo.h"
#include "support/wine_host.h"
#include "util/env.h"

// Points the machine's Program Files (x86) folder, as SHGetKnownFolderPath gives it, at `folder` while
// it lives, and after a crash. Wine keeps it in HKLM's "ProgramFilesDir (x86)" and gives it only when
// the folder exists. Only where the machine may be changed (MayChangeMachine); elsewhere nothing is
// redirected.
struct ScopedProgramFilesX86 {
  static constexpr wchar_t kKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion";
  static constexpr wchar_t kValue[] = L"ProgramFilesDir (x86)";

  explicit ScopedProgramFilesX86(const std::filesystem::path& folder) {
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    if (!MayChangeMachine()) return;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_WOW64_64KEY, &key) != 0) return;
    wchar_t old[MAX_PATH] = {};
    DWORD size = sizeof(old);
    if (RegQueryValueExW(key, kValue, nullptr, nullptr, reinterpret_cast<BYTE*>(old), &size) != 0) return;
    previous = old;
    std::wstring value = folder.wstring();
    CrashUndo::Keep(this, [this] { Set(*previous); });
    redirected = Set(value) && util::KnownFolder(FOLDERID_ProgramFilesX86) == folder;
  }
  ~ScopedProgramFilesX86() {
    CrashUndo::Forget(this);
    if (previous) Set(*previous);
    if (key) RegCloseKey(key);
  }
  ScopedProgramFilesX86(const ScopedProgramFilesX86&) = delete;
  ScopedProgramFilesX86& operator=(const ScopedProgramFilesX86&) = delete;

  bool Set(const std::wstring& value) const {
    return RegSetValueExW(key, kValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) == 0;
  }

  HKEY key = nullptr;
  std::optional<std::wstring> previous;
  bool redirected = false;
};
