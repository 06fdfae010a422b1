#pragma once

#include <windows.h>

#include <filesystem>
#include <optional>
#include <vector>

#include "support/crash_undo.h"
#include "util/env.h"

// Points one of the user's known folders at `folder` while it lives, as a user who moved it would,
// then puts the user's own setting back. `value` names the folder among the user's shell folder
// settings ("Personal" for Documents, "Local AppData", ...). `moved` holds only once the shell gives
// `folder` for `id`: a test that went on without it would work in the user's real folder. A crash
// puts the setting back too.
struct MovedUserFolder {
  static constexpr wchar_t kKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

  MovedUserFolder(const wchar_t* value, const GUID& id, const std::filesystem::path& folder) : value(value) {
    DWORD size = 0;
    if (RegGetValueW(HKEY_CURRENT_USER, kKey, value, RRF_RT_ANY | RRF_NOEXPAND, &type, nullptr, &size) == ERROR_SUCCESS) {
      previous.emplace(size);
      RegGetValueW(HKEY_CURRENT_USER, kKey, value, RRF_RT_ANY | RRF_NOEXPAND, &type, previous->data(), &size);
    }
    // The shell gives only a folder that exists.
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    std::wstring text = folder.wstring();
    CrashUndo::Keep(this, [this] { PutBack(); });
    moved = Set(REG_EXPAND_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))) &&
            util::KnownFolder(id) == folder;
  }
  ~MovedUserFolder() {
    CrashUndo::Forget(this);
    PutBack();
  }
  MovedUserFolder(const MovedUserFolder&) = delete;
  MovedUserFolder& operator=(const MovedUserFolder&) = delete;

  void PutBack() const {
    if (previous) {
      Set(type, previous->data(), static_cast<DWORD>(previous->size()));
    } else {
      RegDeleteKeyValueW(HKEY_CURRENT_USER, kKey, value);
    }
  }

  bool Set(DWORD value_type, const void* data, DWORD size) const {
    return RegSetKeyValueW(HKEY_CURRENT_USER, kKey, value, value_type, data, size) == ERROR_SUCCESS;
  }

  const wchar_t* value;
  DWORD type = REG_NONE;
  std::optional<std::vector<BYTE>> previous;
  bool moved = false;
};
