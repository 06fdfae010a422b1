#pragma once
// The reference the extraction benchmarks set their file work against: the image's tree made
// straight through Win32 on one thread, each file created, written from memory and closed under its
// final name in a fresh folder.

#include <windows.h>

#include <filesystem>
#include <vector>

#include "gamecopy/disc_image.h"
#include "util/file_system.h"
#include "util/text.h"

namespace bench {

// False when an entry could not be made. An empty file is created and closed, with nothing written.
inline bool WriteBareTree(const gamecopy::DiscImage& image, const std::filesystem::path& folder) {
  std::vector<char> bytes;
  for (const gamecopy::DiscEntry& entry : image.entries) {
    std::wstring path = util::LongPath(folder / util::Utf8ToWide(image.PathOf(entry)));
    if (entry.is_directory) {
      if (!CreateDirectoryW(path.c_str(), nullptr)) return false;
      continue;
    }
    if (entry.size > bytes.size()) bytes.resize(static_cast<size_t>(entry.size), 'b');
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    bool ok = entry.size == 0 || WriteFile(file, bytes.data(), static_cast<DWORD>(entry.size), &written, nullptr);
    CloseHandle(file);
    if (!ok) return false;
  }
  return true;
}

}  // namespace bench
