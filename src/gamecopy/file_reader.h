#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace gamecopy {

// A file opened for reading straight through Win32: paths past 260 characters open, and every
// failure keeps the system's error code. Other programs may go on reading and writing the file.
struct FileReader {
  void* handle = nullptr;  // null while nothing is open
  uint64_t size = 0;       // the file's size when it was opened

  FileReader() = default;
  ~FileReader();
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;
};

// Opens `path` into `reader`. 0, or the Win32 error that kept it shut.
uint32_t OpenForReading(FileReader& reader, const std::filesystem::path& path);

// Reads up to `count` bytes at `offset`; `read` gets how many arrived, fewer only where the file
// ends. 0, or the Win32 error of a read that failed.
uint32_t ReadAt(const FileReader& reader, uint64_t offset, char* bytes, size_t count, size_t& read);

}  // namespace gamecopy
