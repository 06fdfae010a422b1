#include "gamecopy/file_reader.h"

#include <windows.h>

#include <algorithm>

#include "util/file_system.h"

namespace gamecopy {

FileReader::~FileReader() {
  if (handle) CloseHandle(handle);
}

uint32_t OpenForReading(FileReader& reader, const std::filesystem::path& path) {
  HANDLE file = CreateFileW(util::LongPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return GetLastError();
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size)) {
    DWORD error = GetLastError();
    CloseHandle(file);
    return error;
  }
  if (reader.handle) CloseHandle(reader.handle);
  reader.handle = file;
  reader.size = static_cast<uint64_t>(size.QuadPart);
  return 0;
}

uint32_t ReadAt(const FileReader& reader, uint64_t offset, char* bytes, size_t count, size_t& read) {
  read = 0;
  while (read < count) {
    OVERLAPPED at{};
    uint64_t position = offset + read;
    at.Offset = static_cast<DWORD>(position);
    at.OffsetHigh = static_cast<DWORD>(position >> 32);
    DWORD wanted = static_cast<DWORD>(std::min<size_t>(count - read, 1u << 30));
    DWORD arrived = 0;
    if (!ReadFile(reader.handle, bytes + read, wanted, &arrived, &at)) {
      DWORD error = GetLastError();
      return error == ERROR_HANDLE_EOF ? 0 : error;
    }
    if (arrived == 0) return 0;
    read += arrived;
  }
  return 0;
}

}  // namespace gamecopy
