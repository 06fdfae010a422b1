#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace gamecopy {

// One file or folder of a disc image.
struct DiscEntry {
  std::string path;      // components joined with a backslash, names as stored (taken as UTF-8)
  uint64_t offset = 0;   // absolute byte offset of the data in the image file
  uint64_t size = 0;
  bool is_directory = false;
};

// An opened Xbox 360 disc image: where its file system starts and its whole file table, depth first.
struct DiscImage {
  std::filesystem::path path;
  uint64_t partition_offset = 0;
  std::vector<DiscEntry> entries;
  uint64_t total_size = 0;  // sum of the sizes of the files

  // Reads the file table. On failure `message` holds the sentence for the user and the record must
  // not be used.
  bool Open(const std::filesystem::path& image, std::string& message);

  // The first entry whose whole path equals `name`, ignoring ASCII letter case; null when none does.
  const DiscEntry* Find(const std::string& name) const;

  // Writes every entry below `destination`, except those whose first component is in `leave_out`.
  // A file gets its final name only once it is complete; files already there with the right size
  // are kept. `on_progress` receives (bytes done, bytes total).
  bool ExtractTo(const std::filesystem::path& destination, const std::vector<std::string>& leave_out,
                 const std::function<void(uint64_t, uint64_t)>& on_progress, const std::atomic<bool>& cancel,
                 std::string& message) const;
};

}  // namespace gamecopy
