#include "support/temp_folder.h"

#include <windows.h>

#include <atomic>
#include <string>

TempFolder::TempFolder() {
  static std::atomic<int> counter{0};
  std::filesystem::path base = std::filesystem::temp_directory_path() / L"kvr_tests";
  path = base / (L"t" + std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(counter++));
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
  std::filesystem::create_directories(path);
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}
