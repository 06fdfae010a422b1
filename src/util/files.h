#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>

namespace util {

// The whole file as bytes; empty when it cannot be opened.
std::string ReadFileText(const std::filesystem::path& path);

// Creates the parent folders, then replaces the file with `bytes`. True when everything was written.
bool WriteFileText(const std::filesystem::path& path, const std::string& bytes);

// The last-write time as a 64-bit FILETIME value (links followed), or 0 when it cannot be read.
uint64_t LastWriteTime(const std::filesystem::path& path);

// A file's size and last-write time (a 64-bit FILETIME value), as a folder listing gives them.
struct FileFacts {
  uint64_t size = 0;
  uint64_t time = 0;
};

// The files directly in one folder (not its folders or links), by name in ASCII lower case.
using FileListing = std::unordered_map<std::wstring, FileFacts>;

// One listing of `folder`: one round trip for thousands of files instead of one per file. Empty when
// the folder cannot be listed.
FileListing ListFiles(const std::filesystem::path& folder);

// The facts of the file named like `file` in `listing`; none when it was not listed.
std::optional<FileFacts> FindListed(const FileListing& listing, const std::filesystem::path& file);

// Listings of several folders, each folder listed once, when a file in it is first looked up.
struct FolderListings {
  std::unordered_map<std::wstring, FileListing> folders;
};

// The file's size and time from its folder's listing; none when it was not listed (missing, a
// folder, a link, or in a folder that cannot be listed).
std::optional<FileFacts> FactsOf(FolderListings& listings, const std::filesystem::path& file);

// True when both are files with the same size and last-write time, as a copy is (our file copies
// keep the time) until either side changes. False when either cannot be read.
bool SameSizeAndTime(const std::filesystem::path& a, const std::filesystem::path& b);

// Sum of the sizes of the files below `folder`, at any depth and past 260 characters. Links are not
// followed; folders that cannot be listed are skipped. Stops as soon as `stop` is set.
uint64_t FolderSize(const std::filesystem::path& folder, const std::atomic<bool>* stop = nullptr);

}  // namespace util
