#pragma once

#include <windows.h>

#include <filesystem>

// True once `path` is gone, polling for at most 20 seconds: what a program scheduled to be
// deleted after it ended takes a moment to disappear.
inline bool GoneSoon(const std::filesystem::path& path) {
  for (int i = 0; i < 200; ++i) {
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return true;
    Sleep(100);
  }
  return false;
}
