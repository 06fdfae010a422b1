/*
 * Finds the volume tag at one of four fixed partition offsets, then walks the directory tables
 * from the root and descends into each directory entry. Every entry is recorded with its absolute
 * byte offset and size. All file and byte access goes through ReadAt and LittleEndian, so a short
 * read shows up as a shorter string rather than an error. A table cut short marks the listing
 * incomplete and stops the whole walk, while a name running past its table's end only ends that
 * table and is counted in overruns.
 */
#pragma once

// A small XDVDFS lister of the tests' own, independent of the product's reader, to see what the
// testbed's images really hold.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

struct XdvdfsEntry {
  std::string path;
  uint64_t offset = 0;
  uint64_t size = 0;
  bool is_directory = false;
  int table_depth = 0;  // 0 for entries of the root table
};

struct XdvdfsListing {
  uint64_t partition_offset = UINT64_MAX;  // UINT64_MAX: no volume tag found
  std::vector<XdvdfsEntry> entries;
  bool complete = true;  // every table could be read whole
  int overruns = 0;      // tables whose listing ended on a name running past the table's end
};

// Returns only the bytes actually read, so reading past the end of the file gives a shorter or
// empty string; callers check the size.
inline std::string ReadAt(const std::filesystem::path& file, uint64_t offset, size_t count) {
  std::ifstream in(file, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  std::string bytes(count, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(count));
  bytes.resize(static_cast<size_t>(in.gcount()));
  return bytes;
}

// Reads width bytes starting at at, least significant first: bytes 34 12 with width 2 give 0x1234.
// The width must be at most 4 and the bytes must exist.
inline uint32_t LittleEndian(const std::string& bytes, size_t at, int width) {
  uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

inline void WalkXdvdfsTable(const std::filesystem::path& image, XdvdfsListing& listing, uint64_t sector,
                            uint64_t size, const std::string& prefix, int depth) {
  // An empty table ends at once, and depths past 40 are not walked, which caps the recursion.
  if (size == 0 || depth > 40) return;
  std::string table = ReadAt(image, listing.partition_offset + sector * 2048, static_cast<size_t>(size));
  if (table.size() < size) {
    listing.complete = false;
    return;
  }
  size_t p = 0;
  while (true) {
    while (p + 14 <= size && LittleEndian(table, p, 2) == 0xFFFF) p = (p / 2048 + 1) * 2048;
    if (p + 14 > size) return;
    // Each entry has a 14-byte header whose byte 13 is the name length; a zero length ends the
    // table.
    size_t length = static_cast<unsigned char>(table[p + 13]);
    if (length == 0) return;
    if (p + 14 + length > size) {
      ++listing.overruns;
      return;
    }
    // Bytes 4 and 8 hold the entry's sector and byte size, and the sector becomes an absolute
    // offset by adding the partition offset. Bit 0x10 of byte 12 marks a directory.
    XdvdfsEntry entry{prefix + table.substr(p + 14, length),
                      listing.partition_offset + uint64_t{LittleEndian(table, p + 4, 4)} * 2048,
                      LittleEndian(table, p + 8, 4), (table[p + 12] & 0x10) != 0, depth};
    listing.entries.push_back(entry);
    if (entry.is_directory) {
      WalkXdvdfsTable(image, listing, LittleEndian(table, p + 4, 4), entry.size, entry.path + "\\", depth + 1);
      // Once any subtable is found cut short, the walk unwinds without reading further entries.
      if (!listing.complete) return;
    }
    // The next entry starts at the following 4-byte boundary: p 0 with a 5-letter name gives (0 +
    // 14 + 5 + 3) / 4 * 4 = 20.
    p = (p + 14 + length + 3) / 4 * 4;
  }
}

inline XdvdfsListing ListXdvdfs(const std::filesystem::path& image) {
  XdvdfsListing listing;
  // The first offset whose descriptor, 0x10000 bytes in, carries the tag wins; bytes 20 and 24 of
  // the descriptor give the root table's sector and size. When no offset has the tag,
  // partition_offset stays UINT64_MAX and there are no entries.
  for (uint64_t offset : {0x0ull, 0xFD90000ull, 0x2080000ull, 0x18300000ull}) {
    std::string descriptor = ReadAt(image, offset + 0x10000, 32);
    if (descriptor.size() < 32 || descriptor.substr(0, 20) != "MICROSOFT*XBOX*MEDIA") continue;
    listing.partition_offset = offset;
    WalkXdvdfsTable(image, listing, LittleEndian(descriptor, 20, 4), LittleEndian(descriptor, 24, 4), "", 0);
    break;
  }
  return listing;
}
