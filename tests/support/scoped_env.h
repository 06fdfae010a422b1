#pragma once

#include <windows.h>

#include <optional>
#include <string>

// Sets an environment variable of this process (empty removes it) and restores it afterwards.
struct ScopedEnv {
  ScopedEnv(const wchar_t* name, const std::wstring& value) : name(name) {
    wchar_t buffer[4096];
    DWORD length = GetEnvironmentVariableW(name, buffer, 4096);
    if (length > 0 && length < 4096) old = std::wstring(buffer, length);
    SetEnvironmentVariableW(name, value.empty() ? nullptr : value.c_str());
  }
  ~ScopedEnv() { SetEnvironmentVariableW(name, old ? old->c_str() : nullptr); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  const wchar_t* name;
  std::optional<std::wstring> old;
};
