#pragma once

// A simulated PC for the toolchain tests: Program Files folders inside a temporary folder, named by
// the variables discovery reads, with Visual Studio laid out by the testbed.

#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "lib/visual_studio.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "util/env.h"
#include "util/files.h"

struct ToolchainWorld {
  TempFolder temp;
  std::filesystem::path program_files_x86 = temp.path / L"Program Files (x86)";
  std::filesystem::path program_files = temp.path / L"Program Files";
  ScopedEnv x86{L"ProgramFiles(x86)", program_files_x86.wstring()};
  ScopedEnv w6432{L"ProgramW6432", program_files.wstring()};
  ScopedEnv clang{L"KVR_SETUP_CLANG", L""};
  ScopedEnv min_msvc{L"KVR_SETUP_MIN_MSVC", L""};

  void LayOut(const testbed::VisualStudioSetup& setup) {
    ASSERT_EQ(testbed::LayOutVisualStudio(program_files_x86, setup), "");
  }

  std::filesystem::path Instance(const std::wstring& folder) const {
    return program_files_x86 / L"Microsoft Visual Studio" / folder;
  }

  std::string InstallerLog() const { return util::ReadFileText(testbed::InstallerLog(program_files_x86)); }
};

inline std::filesystem::path StandinFolder() {
  return util::ProgramFolder() / L"testbed";
}

inline testbed::VsInstanceSetup Instance(const std::wstring& folder, const std::string& product_id,
                                         const std::string& version) {
  testbed::VsInstanceSetup instance;
  instance.folder = folder;
  instance.product_id = product_id;
  instance.version = version;
  return instance;
}
