#include "gamecopy/disc_image.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <string_view>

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

// Windows opens a device for these names whatever extension follows and whatever spaces come
// before it: "COM1.bin.part" below the game folder is the serial port.
bool IsDeviceName(std::string_view name) {
  std::string base = util::AsciiLower(std::string(name.substr(0, name.find('.'))));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (const char* device : {"con", "prn", "aux", "nul"}) {
    if (base == device) return true;
  }
  if (base.size() < 4 || (base.compare(0, 3, "com") != 0 && base.compare(0, 3, "lpt") != 0)) return false;
  std::string_view number = std::string_view(base).substr(3);
  // Besides the digits, Windows takes the superscripts one, two and three as port numbers.
  return (number.size() == 1 && number[0] >= '0' && number[0] <= '9') || number == "\xC2\xB9" ||
         number == "\xC2\xB2" || number == "\xC2\xB3";
}

struct TableReader {
  DiscImage& image;
  std::ifstream& in;
  uint64_t image_size = 0;
  uint64_t table_bytes = 0;     // read so far, all tables together
  size_t pending = 0;           // records listed by the tables being walked but not yet appended
  std::map<uint64_t, uint64_t> read;  // start -> end of every table read

  // A table overlapping one read before is a loop, or shared by two folders: reading it again could
  // go on for ever, so the whole table is distrusted.
  bool Claim(uint64_t start, uint64_t size) {
    uint64_t end = start + size;
    if (end > image_size || table_bytes + size > image_size) return false;
    auto next = read.lower_bound(start);
    if (next != read.end() && next->first < end) return false;
    if (next != read.begin() && std::prev(next)->second > start) return false;
    read.emplace(start, end);
    table_bytes += size;
    return true;
  }

  // The records of one table, read in a single read; its bytes are gone before any subfolder is read.
  bool ListTable(uint64_t start, uint64_t size, const std::string& prefix, std::vector<DiscEntry>& records) {
    if (!Claim(start, size)) return false;
    std::vector<unsigned char> table(size, 0);
    in.clear();
    in.seekg(static_cast<std::streamoff>(start));
    in.read(reinterpret_cast<char*>(table.data()), static_cast<std::streamsize>(size));
    if (static_cast<uint64_t>(in.gcount()) < size) return false;
    uint64_t p = 0;
    for (;;) {
      while (p + 14 <= size && Read16(&table[p]) == 0xFFFF) p = (p / kSector) * kSector + kSector;
      if (p + 14 > size) return true;
      const unsigned char* record = &table[p];
      size_t name_length = record[13];
      if (name_length == 0 || p + 14 + name_length > size) return true;
      std::string_view name(reinterpret_cast<const char*>(record + 14), name_length);
      if (!IsSafeEntryName(name)) return false;
      if (image.entries.size() + pending + records.size() >= kMaxEntries) return false;
      DiscEntry entry;
      entry.path = prefix + std::string(name);
      entry.offset = image.partition_offset + Read32(record + 4) * kSector;
      entry.size = Read32(record + 8);
      entry.is_directory = (record[12] & 0x10) != 0;
      records.push_back(std::move(entry));
      p = (p + 14 + name_length + 3) / 4 * 4;
    }
  }

  bool ReadFolder(uint64_t start, uint64_t size, const std::string& prefix, int depth) {
    if (depth > kMaxDepth || size == 0 || size > kMaxTableSize) return true;
    std::vector<DiscEntry> records;
    if (!ListTable(start, size, prefix, records)) return false;
    pending += records.size();
    for (DiscEntry& record : records) {
      --pending;
      image.entries.push_back(std::move(record));
      const DiscEntry& entry = image.entries.back();
      if (!entry.is_directory) {
        image.total_size += entry.size;
        continue;
      }
      uint64_t table_start = entry.offset;
      uint64_t table_size = entry.size;
      if (!ReadFolder(table_start, table_size, entry.path + "\\", depth + 1)) return false;
    }
    return true;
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
  in.seekg(0, std::ios::end);
  uint64_t image_size = static_cast<uint64_t>(std::max<std::streamoff>(0, in.tellg()));
  for (uint64_t candidate : kPartitionOffsets) {
    unsigned char descriptor[32];
    in.clear();
    in.seekg(static_cast<std::streamoff>(candidate + kDescriptorOffset));
    in.read(reinterpret_cast<char*>(descriptor), sizeof(descriptor));
    if (in.gcount() != sizeof(descriptor) || std::memcmp(descriptor, kVolumeTag, 20) != 0) continue;
    partition_offset = candidate;
    TableReader reader{*this, in, image_size, 0, 0, {}};
    uint64_t root = candidate + Read32(descriptor + 20) * kSector;
    if (reader.ReadFolder(root, Read32(descriptor + 24), "", 0) && !entries.empty()) return true;
    message = "The disc image is damaged (its file table could not be read).";
    return false;
  }
  message = "Not an Xbox 360 disc image.";
  return false;
}

bool IsSafeEntryName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.back() == '.' || name.back() == ' ') return false;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F || std::string_view("\\/:<>\"|?*").find(static_cast<char>(c)) != std::string_view::npos) {
      return false;
    }
  }
  return !IsDeviceName(name);
}

const DiscEntry* DiscImage::Find(const std::string& name) const {
  std::string wanted = util::AsciiLower(name);
  for (const DiscEntry& entry : entries) {
    if (util::AsciiLower(entry.path) == wanted) return &entry;
  }
  return nullptr;
}

}  // namespace gamecopy
