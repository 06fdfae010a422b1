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

// Tests that change a machine-wide setting for as long as they run (the machine's root store trusting
// the test roots, HKLM's Program Files (x86)) do so under Wine, whose prefix is the build's own, and on
// Windows only where KVR_TEST_MACHINE_CHANGES=1 says the machine is a throwaway one, as a CI runner is:
// on a person's PC a test root trusted by the whole machine, or another Program Files (x86) for every
// program, must never happen by running the tests.
inline constexpr wchar_t kMachineChangesVariable[] = L"KVR_TEST_MACHINE_CHANGES";

inline bool MayChangeMachine() {
  wchar_t allowed[2] = {};
  return UnderWine() || (GetEnvironmentVariableW(kMachineChangesVariable, allowed, 2) == 1 && allowed[0] == L'1');
}

// What a test skipped for that says it needs.
#define MACHINE_CHANGES_NEEDED(what) \
  "needs " what ", which changes the whole machine: on Windows only with KVR_TEST_MACHINE_CHANGES=1 and administrator rights"
