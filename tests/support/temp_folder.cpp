#include "support/temp_folder.h"

#include <windows.h>

#include <atomic>
#include <string>

#include "util/file_system.h"

namespace {

// Through the layer, not std::filesystem: its walk ends at paths past 260 characters and would enter
// a link below, so deep trees stayed behind and a link's target could lose what it holds.
bool Emptied(const std::filesystem::path& folder) {
  std::error_code ignored;
  return util::RemoveTree(folder).ok && !std::filesystem::exists(folder, ignored);
}

}  // namespace

TempFolder::TempFolder() {
  static std::atomic<int> counter{0};
  std::filesystem::path base = std::filesystem::temp_directory_path() / L"kvr_tests";
  std::wstring name = L"t" + std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(counter++);
  path = base / name;
  // Process ids come again in later runs: a folder an earlier run could not remove is never reused,
  // or a test would start among another test's files.
  for (int again = 1; again < 100 && !Emptied(path); ++again) path = base / (name + L"_" + std::to_wstring(again));
  util::MakeFolders(path);
}

TempFolder::~TempFolder() { util::RemoveTree(path); }
