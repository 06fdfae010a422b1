#pragma once

#include <filesystem>

// A fresh folder under the temporary folder, removed with everything in it when the test ends.
struct TempFolder {
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  std::filesystem::path path;
};
