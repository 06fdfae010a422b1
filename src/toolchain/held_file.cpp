#include "toolchain/held_file.h"

#include <string>

namespace toolchain {

HeldFile::HeldFile(const std::filesystem::path& file) : path(file) {
  handle = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) open_error = GetLastError();
}

HeldFile::~HeldFile() { Close(); }

void HeldFile::Close() {
  if (IsOpen()) CloseHandle(handle);
  handle = INVALID_HANDLE_VALUE;
}

std::filesystem::path HeldFile::FinalPath() const {
  std::wstring buffer(32768, L'\0');
  DWORD length = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                           FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (length == 0 || length >= buffer.size()) return {};
  buffer.resize(length);
  // The shell takes ordinary drive and share paths more readily than the \\?\ forms.
  if (buffer.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + buffer.substr(8);
  if (buffer.rfind(L"\\\\?\\", 0) == 0) return buffer.substr(4);
  return buffer;
}

}  // namespace toolchain
