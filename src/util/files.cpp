/*
 * Reads and writes whole files in binary mode and reads file sizes and last-write times. ListFiles
 * turns one folder listing into a map keyed by lower-cased file name, and FindListed looks a file
 * up in such a map. FactsOf keeps one map per parent folder in a FolderListings, so each folder is
 * listed once however many of its files are asked about. SameSizeAndTime and FolderSize read
 * entries directly through ReadEntry and WalkTree instead.
 */
#include "util/files.h"

#include <windows.h>

#include <fstream>
#include <iterator>

#include "util/file_system.h"
#include "util/text.h"

namespace util {

std::string ReadFileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  // Binary mode keeps CR LF pairs as stored; an empty file also gives an empty string.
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
  // When the file still cannot be opened, write and close leave the stream failed, so false is
  // returned.
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  return !out.fail() && !out.bad();
}

uint64_t LastWriteTime(const std::filesystem::path& path) {
  // Only attribute access is asked for; backup semantics lets a folder open as well as a file, and
  // the share flags let others keep writing or deleting it meanwhile.
  HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  FILETIME written{};
  BOOL ok = GetFileTime(file, nullptr, nullptr, &written);
  CloseHandle(file);
  if (!ok) return 0;
  return (static_cast<uint64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime;
}

namespace {

std::wstring ListedName(const std::filesystem::path& file) {
  return AsciiLower(file.filename().wstring());
}

bool IsPlainFile(const std::optional<FileEntry>& entry) {
  return entry && !entry->is_folder && !entry->is_link;
}

}  // namespace

FileListing ListFiles(const std::filesystem::path& folder) {
  FileListing files;
  for (const FileEntry& entry : ListFolder(folder)) {
    // Names that differ only in ASCII case share one key, and the entry met later wins.
    if (!entry.is_folder && !entry.is_link) files[ListedName(entry.path)] = {entry.size, entry.write_time};
  }
  return files;
}

std::optional<FileFacts> FindListed(const FileListing& listing, const std::filesystem::path& file) {
  auto found = listing.find(ListedName(file));
  if (found == listing.end()) return std::nullopt;
  return found->second;
}

std::optional<FileFacts> FactsOf(FolderListings& listings, const std::filesystem::path& file) {
  std::wstring folder = file.parent_path().wstring();
  auto listed = listings.folders.find(folder);
  // A folder that cannot be listed still stores an empty listing, so later lookups in it return
  // none without listing again; the key is the parent path as written, so two spellings of one
  // folder are listed separately.
  if (listed == listings.folders.end()) listed = listings.folders.emplace(folder, ListFiles(file.parent_path())).first;
  return FindListed(listed->second, file);
}

bool SameSizeAndTime(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::optional<FileEntry> first = ReadEntry(a);
  std::optional<FileEntry> second = ReadEntry(b);
  return IsPlainFile(first) && IsPlainFile(second) && first->size == second->size &&
         first->write_time == second->write_time;
}

uint64_t FolderSize(const std::filesystem::path& folder, const std::atomic<bool>* stop) {
  uint64_t total = 0;
  // Links are neither entered nor counted: what they point to takes no room in this folder, and a
  // link back up the tree would never end the walk.
  WalkTree(folder, [&](const FileEntry& entry) {
    // The flag is checked before each entry, so a stop returns the sizes summed so far.
    if (stop && *stop) return WalkStep::Stop;
    if (!entry.is_folder && !entry.is_link) total += entry.size;
    return WalkStep::Continue;
  });
  return total;
}

}  // namespace util
