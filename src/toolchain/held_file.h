#pragma once

#include <windows.h>

#include <filesystem>

namespace toolchain {

// A program opened for reading and shared for reading only. While it is held nobody can write to it,
// rename it or delete it, so the bytes whose signature was checked are the bytes Windows starts.
struct HeldFile {
  explicit HeldFile(const std::filesystem::path& file);
  ~HeldFile();
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

  bool IsOpen() const { return handle != INVALID_HANDLE_VALUE; }
  void Close();

  // Where the held file really is, every link and junction on the way resolved; empty when unknown,
  // and for a file on a share, whose server could give another open other bytes.
  std::filesystem::path FinalPath() const;

  // Whether `path`, read the way the shell reads a program's path (trailing dots and spaces dropped),
  // names the held file itself.
  bool IsAt(const std::wstring& path) const;

  std::filesystem::path path;
  HANDLE handle = INVALID_HANDLE_VALUE;
  DWORD open_error = 0;  // GetLastError() of a failed open
};

}  // namespace toolchain
