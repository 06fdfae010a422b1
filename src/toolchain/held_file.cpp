/*
 * Keeps a program open for reading only, so nobody can change it between the signature check and
 * its start. FinalPath asks Windows through that handle where the file really lies. IsAt opens
 * `path` separately and compares its file ID with the held one.
 */
#include "toolchain/held_file.h"

#include <optional>
#include <string>

#include "util/file_system.h"

namespace toolchain {

HeldFile::HeldFile(const std::filesystem::path& file) : path(file) {
  // Sharing read access only makes any later open for writing, renaming or deleting fail while the
  // handle lives.
  handle = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) open_error = GetLastError();
}

HeldFile::~HeldFile() { Close(); }

void HeldFile::Close() {
  // Resetting the handle afterwards lets Close run twice, here and again in the destructor,
  // without closing anything a second time.
  if (IsOpen()) CloseHandle(handle);
  handle = INVALID_HANDLE_VALUE;
}

std::filesystem::path HeldFile::FinalPath() const {
  std::wstring buffer(32768, L'\0');
  DWORD length = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                           FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  // A result as large as the buffer means the buffer was too small, because the function then
  // returns the size it needs.
  if (length == 0 || length >= buffer.size()) return {};
  buffer.resize(length);
  if (buffer.rfind(L"\\\\?\\UNC\\", 0) == 0) return {};
  // The shell takes ordinary drive paths more readily than the \\?\ form.
  if (buffer.rfind(L"\\\\?\\", 0) == 0) return buffer.substr(4);
  return buffer;
}

bool HeldFile::IsAt(const std::wstring& path) const {
  // Without the \\?\ prefix, on purpose: Windows trims the path as it will when it starts it.
  HANDLE other = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (other == INVALID_HANDLE_VALUE) return false;
  // File IDs match for any spelling of the same file, so a short name or another case still
  // counts.
  std::optional<util::FileId> there = util::FileIdOfHandle(other);
  CloseHandle(other);
  // A closed handle gives no ID, so IsAt is then false.
  std::optional<util::FileId> held = IsOpen() ? util::FileIdOfHandle(handle) : std::nullopt;
  return there && held && *there == *held;
}

}  // namespace toolchain
