#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>

namespace util {

// The whole file as bytes; empty when it cannot be opened.
std::string ReadFileText(const std::filesystem::path& path);

// Creates the parent folders, then replaces the file with `bytes`. True when everything was written.
bool WriteFileText(const std::filesystem::path& path, const std::string& bytes);

// The last-write time as a 64-bit FILETIME value (links followed), or 0 when it cannot be read.
uint64_t LastWriteTime(const std::filesystem::path& path);

// Sum of the sizes of the regular files below `folder`; stops quietly at the first error, and as
// soon as `stop` is set.
uint64_t FolderSize(const std::filesystem::path& folder, const std::atomic<bool>* stop = nullptr);

}  // namespace util
