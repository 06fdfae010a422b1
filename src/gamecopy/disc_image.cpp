#include "gamecopy/disc_image.h"

#include <cstring>
#include <fstream>

#include "util/text.h"

namespace gamecopy {
namespace {

constexpr uint64_t kSector = 2048;
constexpr uint64_t kDescriptorOffset = 0x10000;
constexpr uint64_t kMaxTableSize = 64ull << 20;
constexpr int kMaxDepth = 16;
constexpr size_t kMaxEntries = 200000;
constexpr char kVolumeTag[] = "MICROSOFT*XBOX*MEDIA";

// Where the file system may start: plain images first, then the game partitions of full disc dumps.
constexpr uint64_t kPartitionOffsets[] = {0x0, 0xFD90000, 0x2080000, 0x18300000};

uint32_t Read32(const unsigned char* bytes) {
  return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

uint16_t Read16(const unsigned char* bytes) {
  return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

// A stored name becomes a path component below the game folder, so a name that could climb out of
// it, name a stream or hide a separator makes the table unusable.
bool IsSafeName(const unsigned char* name, size_t length) {
  if ((length == 1 && name[0] == '.') || (length == 2 && name[0] == '.' && name[1] == '.')) return false;
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = name[i];
    if (c < 0x20 || c == 0x7F || c == '\\' || c == '/' || c == ':') return false;
  }
  return true;
}

struct TableReader {
  DiscImage& image;
  std::ifstream& in;

  bool ReadFolder(uint32_t sector, uint32_t size, const std::string& prefix, int depth) {
    if (depth > kMaxDepth || size == 0 || size > kMaxTableSize) return true;
    std::vector<unsigned char> table(size, 0);
    in.clear();
    in.seekg(static_cast<std::streamoff>(image.partition_offset + sector * kSector));
    in.read(reinterpret_cast<char*>(table.data()), size);
    if (static_cast<uint64_t>(in.gcount()) < size) return false;
    uint64_t p = 0;
    for (;;) {
      while (p + 14 <= size && Read16(&table[p]) == 0xFFFF) p = (p / kSector) * kSector + kSector;
      if (p + 14 > size) return true;
      const unsigned char* record = &table[p];
      size_t name_length = record[13];
      if (name_length == 0 || p + 14 + name_length > size) return true;
      if (!IsSafeName(record + 14, name_length)) return false;
      DiscEntry entry;
      entry.path = prefix + std::string(reinterpret_cast<const char*>(record + 14), name_length);
      entry.offset = image.partition_offset + Read32(record + 4) * kSector;
      entry.size = Read32(record + 8);
      entry.is_directory = (record[12] & 0x10) != 0;
      image.entries.push_back(entry);
      if (entry.is_directory) {
        if (!ReadFolder(Read32(record + 4), Read32(record + 8), entry.path + "\\", depth + 1)) return false;
      } else {
        image.total_size += entry.size;
      }
      if (image.entries.size() > kMaxEntries) return false;
      p = (p + 14 + name_length + 3) / 4 * 4;
    }
  }
};

}  // namespace

bool DiscImage::Open(const std::filesystem::path& image, std::string& message) {
  *this = DiscImage();
  path = image;
  std::ifstream in(image, std::ios::binary);
  if (!in) {
    message = "The file could not be opened.";
    return false;
  }
  for (uint64_t candidate : kPartitionOffsets) {
    unsigned char descriptor[32];
    in.clear();
    in.seekg(static_cast<std::streamoff>(candidate + kDescriptorOffset));
    in.read(reinterpret_cast<char*>(descriptor), sizeof(descriptor));
    if (in.gcount() != sizeof(descriptor) || std::memcmp(descriptor, kVolumeTag, 20) != 0) continue;
    partition_offset = candidate;
    TableReader reader{*this, in};
    if (reader.ReadFolder(Read32(descriptor + 20), Read32(descriptor + 24), "", 0) && !entries.empty()) return true;
    message = "The disc image is damaged (its file table could not be read).";
    return false;
  }
  message = "Not an Xbox 360 disc image.";
  return false;
}

const DiscEntry* DiscImage::Find(const std::string& name) const {
  std::string wanted = util::AsciiLower(name);
  for (const DiscEntry& entry : entries) {
    if (util::AsciiLower(entry.path) == wanted) return &entry;
  }
  return nullptr;
}

}  // namespace gamecopy
