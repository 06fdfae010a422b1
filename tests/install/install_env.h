#pragma once

#include <windows.h>
#include <objbase.h>

#include <filesystem>

#include "support/temp_folder.h"

// Every install test runs in a sandbox folder, so the desktop, Start menu and uninstall entry of the
// prefix stay untouched, unless KVR_INSTALL_TEST_UNSANDBOXED is set for a child run that checks the
// real locations. The sandbox value is read once per process, so this is set before main runs.
struct InstallTestEnvironment {
  InstallTestEnvironment() {
    if (GetEnvironmentVariableW(L"KVR_INSTALL_TEST_UNSANDBOXED", nullptr, 0) == 0) {
      SetEnvironmentVariableW(L"KVR_SETUP_SANDBOX", sandbox.path.c_str());
    }
  }
  TempFolder sandbox;
};

inline const std::filesystem::path& TestSandbox() {
  static const InstallTestEnvironment environment;
  return environment.sandbox.path;
}

inline const bool kSandboxReady = !TestSandbox().empty();

// Shortcuts need COM on the test's thread.
struct ComScope {
  ComScope() { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
  ~ComScope() { CoUninitialize(); }
};
