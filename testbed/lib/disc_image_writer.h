#pragma once

// Writes XDVDFS disc images (Xbox 360 game discs) from a description of files and folders, healthy
// or broken on purpose. Large images are generated while they are written, never stored.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace testbed {

constexpr uint64_t kDiscSectorSize = 2048;

// The offsets at which a game partition may start inside an image file.
constexpr uint64_t kDiscPartitionOffsets[4] = {0x0, 0xFD90000, 0x2080000, 0x18300000};

// Fills `buffer` with bytes `offset` .. `offset + count` of the incompressible pseudo-random stream
// picked by `seed`. Any slice can be made on its own, so big files are generated chunk by chunk.
void FillGenerated(uint64_t seed, uint64_t offset, char* buffer, size_t count);

// One file or folder of an image, stored exactly as described.
struct DiscNode {
  std::string name;  // bytes as stored: no check, so "..", "a\b", "a/b" and "c:x" are possible
  bool is_directory = false;
  std::vector<DiscNode> children;  // a folder's entries, in storage order

  // A file's content: `generated_size` bytes of FillGenerated(`seed`) when that is above 0,
  // otherwise `data` as given.
  std::string data;
  uint64_t generated_size = 0;
  uint64_t seed = 0;

  // Damage. A file with `past_end` gets a start sector beyond the end of the image and no data.
  // A folder with `name_past_table` declares its table one byte too short for its last record's
  // name, so that name runs past the end of the table.
  bool past_end = false;
  bool name_past_table = false;

  // Tables that refer back. A folder with `table_of` gets no table of its own: its record names the
  // table of the folder at that path ("" for the root), so it can point at itself, an ancestor or a
  // sibling. `table_size`, when above 0, is the size the folder's record declares; a folder with a
  // table of its own stores it padded with filler to that size (whole sectors).
  std::optional<std::string> table_of;
  uint64_t table_size = 0;
  // With `table_of`: the record names that table this many sectors past its start, inside it.
  uint64_t table_skip_sectors = 0;
};

DiscNode DiscFile(std::string name, std::string data);
DiscNode DiscGeneratedFile(std::string name, uint64_t size, uint64_t seed);
DiscNode DiscFolder(std::string name, std::vector<DiscNode> children);
// `levels` folders "d1\d2\...\dN" nested in each other, the innermost holding `inner`.
DiscNode DiscFolderChain(int levels, std::vector<DiscNode> inner);

struct DiscImageSpec {
  std::vector<DiscNode> root;  // the top-level entries, in storage order
  uint64_t partition_offset = 0;  // any of kDiscPartitionOffsets (or any multiple of the sector size)
  bool noise_before_partition = false;  // pseudo-random bytes instead of zeros before the partition

  // Truncation, each giving an image that ends early (the earliest one applies):
  uint64_t truncate_at = 0;  // the image ends after this many bytes (0: not truncated)
  std::string cut_in_file;   // the image ends halfway through this file's data (path joined with '\')
  // The table of this folder ("" for the root) is stored last and the image ends halfway through it.
  std::optional<std::string> cut_in_table;
};

// One record as written: what a reader should list for it.
struct DiscWrittenEntry {
  std::string path;  // names joined with '\'
  uint64_t offset = 0;  // absolute byte offset of the data or table in the image file
  uint64_t size = 0;    // size as recorded (a folder's declared table size)
  bool is_directory = false;
  uint64_t record_offset = 0;  // absolute byte offset of the record itself, in its folder's table
};

struct DiscImageResult {
  // Every record written, depth first, in storage order, including records a reader is meant not
  // to reach (below the depth limit, behind a name that runs past its table).
  std::vector<DiscWrittenEntry> entries;
  // entries.size(); for WriteManyEntriesImage, the number of entries its tables list.
  uint64_t entry_count = 0;
  uint64_t image_size = 0;   // bytes in the file
  std::string error;         // empty on success
};

DiscImageResult WriteDiscImage(const DiscImageSpec& spec, const std::filesystem::path& image);

// An image listing `entry_count` entries (at most 1,000,999): up to 999 empty files at the top level
// plus folders of 999 empty files each, about 20 KiB of table per folder. `entries` stays empty.
DiscImageResult WriteManyEntriesImage(const std::filesystem::path& image, uint64_t entry_count,
                                      uint64_t partition_offset = 0);

// A tree that holds many entries or long paths in few bytes: `depth` folders nested in each other,
// each name `folder_name_length` bytes long, the innermost (the root when `depth` is 0) holding
// `files` empty files in one table, each named by its number followed by filler up to
// `file_name_length` bytes and by `file_suffix`. The tables are generated while they are written.
struct WideImageSpec {
  int depth = 0;
  size_t folder_name_length = 1;
  uint64_t files = 0;
  size_t file_name_length = 8;
  std::string file_suffix;
};

// Writes it. `entries` lists the folders and the first 1,000 files (with their records' offsets);
// `entry_count` counts them all.
DiscImageResult WriteWideImage(const WideImageSpec& spec, const std::filesystem::path& image);

}  // namespace testbed
