/*
 * Reads uninstall-entry values and key presence under the current user's hive, so tests see
 * exactly what was stored. ReadUninstallValue asks for each value's size first, then for its
 * bytes, and marks the value found only when that second read succeeds.
 */
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "install/uninstall_entry.h"

// One value of the uninstall key as stored: its type and raw bytes.
struct RegistryValue {
  bool found = false;
  DWORD type = REG_NONE;
  std::vector<BYTE> bytes;

  // Only whole wide characters are kept and one trailing NUL is dropped, so a stored "1.7.2" plus
  // its NUL reads back as "1.7.2".
  std::wstring Text() const {
    std::wstring text(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
    if (!text.empty() && text.back() == L'\0') text.pop_back();
    return text;
  }
  // Any size other than four bytes gives all bits set, so a missing value never equals a real
  // count.
  DWORD Number() const { return bytes.size() == sizeof(DWORD) ? *reinterpret_cast<const DWORD*>(bytes.data()) : 0xFFFFFFFF; }
};

inline RegistryValue ReadUninstallValue(const wchar_t* name, const std::wstring& key_path = install::UninstallKeyPath()) {
  RegistryValue value;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, key_path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return value;
  DWORD size = 0;
  if (RegQueryValueExW(key, name, nullptr, &value.type, nullptr, &size) == ERROR_SUCCESS) {
    value.bytes.resize(size);
    value.found = RegQueryValueExW(key, name, nullptr, &value.type, value.bytes.data(), &size) == ERROR_SUCCESS;
  }
  RegCloseKey(key);
  return value;
}

inline bool KeyExists(const std::wstring& key_path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, key_path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}
