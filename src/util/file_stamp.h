#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>

#include "util/file_system.h"

namespace util {

// What says a file is still the one that was seen before: its size, last-write time and identity.
// Stamps are compared for equality only, never for order, so no clock, however wrong, makes a
// changed file look unchanged.
struct FileStamp {
  uint64_t size = 0;
  uint64_t time = 0;  // last-write time as a 64-bit FILETIME value
  FileId id;
  bool operator==(const FileStamp&) const = default;
};

// The stamps of the files directly in one folder (no folders, no links; cloud placeholders count as
// the files they are), by name in ASCII lower case, from one listing. Empty when the folder cannot be listed.
using StampListing = std::unordered_map<std::wstring, FileStamp>;
StampListing ListStamps(const std::filesystem::path& folder);

// The stamp of `file` in `listing`; none when it was not listed.
std::optional<FileStamp> FindStamp(const StampListing& listing, const std::filesystem::path& file);

// Listings of several folders, each folder listed once, when a file in it is first looked up.
struct StampListings {
  std::unordered_map<std::wstring, StampListing> folders;
};

// The file's stamp from its folder's listing; none when it was not listed.
std::optional<FileStamp> ListedStamp(StampListings& listings, const std::filesystem::path& file);

// The stamp of an open file (a HANDLE); none when the system does not say.
std::optional<FileStamp> StampOfHandle(void* file);

// The stamp of the file at `path`; none when it is missing, a folder or cannot be read.
std::optional<FileStamp> ReadStamp(const std::filesystem::path& path);

// "<size> <time> <volume> <index>", the form stamps take in our record files.
std::string StampText(const FileStamp& stamp);
std::optional<FileStamp> ParseStamp(const std::string& text);

}  // namespace util
