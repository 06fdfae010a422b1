#pragma once

// Where a test runs. Under Wine a test may reach the Linux host and the test prefix (Z:, /bin/sh,
// tmpfs mounts, the prefix's drive links, registry and system folder), which are the build's own; on
// a Windows PC those are the machine's, and a test that needs them is skipped and says what it needs.

#include <windows.h>

// Set to 1 to run as on Windows under Wine: every Wine-only test skips with its reason, so a run
// shows which tests a Windows PC leaves out.
inline constexpr wchar_t kPretendWindowsVariable[] = L"KVR_TEST_PRETEND_WINDOWS";

// True under Wine (ntdll exports wine_get_version only there), unless KVR_TEST_PRETEND_WINDOWS=1.
inline bool UnderWine() {
  wchar_t pretend[2] = {};
  if (GetEnvironmentVariableW(kPretendWindowsVariable, pretend, 2) == 1 && pretend[0] == L'1') return false;
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// Skips the test outside Wine, naming what of the Linux host or the test prefix it needs.
#define SKIP_UNLESS_WINE(needs) \
  if (!UnderWine()) GTEST_SKIP() << "Wine only: " << (needs)
