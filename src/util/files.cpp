#include "util/files.h"

#include <windows.h>

#include <fstream>
#include <iterator>

namespace util {

std::string ReadFileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteFileText(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // The folders are made only when the file cannot be opened: most writes go to a folder that
  // exists, and each extra look costs a file system round trip.
  if (!out.is_open() && path.has_parent_path()) {
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
    out.open(path, std::ios::binary | std::ios::trunc);
  }
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  return !out.fail() && !out.bad();
}

uint64_t LastWriteTime(const std::filesystem::path& path) {
  HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  FILETIME written{};
  BOOL ok = GetFileTime(file, nullptr, nullptr, &written);
  CloseHandle(file);
  if (!ok) return 0;
  return (static_cast<uint64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime;
}

std::unordered_map<std::wstring, FileFacts> ListFiles(const std::filesystem::path& folder) {
  std::unordered_map<std::wstring, FileFacts> files;
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileExW((folder / L"*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                   FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) return files;
  do {
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    FileFacts facts;
    facts.size = (static_cast<uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
    facts.time = (static_cast<uint64_t>(found.ftLastWriteTime.dwHighDateTime) << 32) | found.ftLastWriteTime.dwLowDateTime;
    files[ListedName(found.cFileName)] = facts;
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return files;
}

std::wstring ListedName(const std::filesystem::path& file) {
  std::wstring name = file.filename().wstring();
  for (wchar_t& c : name) {
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  }
  return name;
}

std::optional<FileFacts> FactsOf(FolderListings& listings, const std::filesystem::path& file) {
  std::wstring folder = file.parent_path().wstring();
  auto listed = listings.folders.find(folder);
  if (listed == listings.folders.end()) listed = listings.folders.emplace(folder, ListFiles(file.parent_path())).first;
  auto found = listed->second.find(ListedName(file));
  if (found == listed->second.end()) return std::nullopt;
  return found->second;
}

bool SameSizeAndTime(const std::filesystem::path& a, const std::filesystem::path& b) {
  WIN32_FILE_ATTRIBUTE_DATA first{}, second{};
  if (!GetFileAttributesExW(a.c_str(), GetFileExInfoStandard, &first) ||
      !GetFileAttributesExW(b.c_str(), GetFileExInfoStandard, &second)) {
    return false;
  }
  auto is_file = [](const WIN32_FILE_ATTRIBUTE_DATA& data) { return !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY); };
  return is_file(first) && is_file(second) && first.nFileSizeHigh == second.nFileSizeHigh &&
         first.nFileSizeLow == second.nFileSizeLow &&
         CompareFileTime(&first.ftLastWriteTime, &second.ftLastWriteTime) == 0;
}

uint64_t FolderSize(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  uint64_t total = 0;
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code entry_ec;
    if (!it->is_regular_file(entry_ec)) continue;
    uint64_t size = it->file_size(entry_ec);
    if (!entry_ec) total += size;
  }
  return total;
}

}  // namespace util
