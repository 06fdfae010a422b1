#include "gamecopy/disc_image.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string_view>

#include "gamecopy/file_reader.h"
#include "util/file_system.h"
#include "util/text.h"

namespace gamecopy {
namespace {

constexpr uint64_t kSector = 2048;
constexpr uint64_t kDescriptorOffset = 0x10000;
constexpr uint64_t kMaxTableSize = 64ull << 20;
constexpr int kMaxDepth = 16;
constexpr size_t kMaxEntries = 200000;
// The paths of all entries together, at most: what bounds the names held, the file list the stage
// writes and the uninstaller reads, at many times what any game disc holds.
constexpr uint64_t kMaxPathBytes = 16ull << 20;
// A table is read this much at a time, so a large one never sits in memory whole.
constexpr size_t kTableWindow = 256 << 10;
constexpr char kVolumeTag[] = "MICROSOFT*XBOX*MEDIA";
constexpr char kDamaged[] = "The disc image is damaged (its file table could not be read).";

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

// Windows gives a name that is no 8.3 name a short alias (LONGFI~1.BIN) and opens the file by it, so a
// name of that shape, a '~' within at most eight characters, one dot and three more, could be written
// over another file of its folder: the long one, or a file under its part name.
bool IsShapedLikeShortAlias(std::string_view name) {
  if (name.find('~') == std::string_view::npos) return false;
  std::wstring wide = util::Utf8ToWide(std::string(name));
  size_t dot = wide.find(L'.');
  if (dot == std::wstring::npos) return wide.size() <= 8;
  return dot <= 8 && wide.size() - dot - 1 <= 3 && wide.find(L'.', dot + 1) == std::wstring::npos;
}

// The bytes of one folder table, a window of it at a time.
struct TableWindow {
  const FileReader& file;
  uint64_t start = 0;  // of the table in the image file
  uint64_t size = 0;
  std::vector<unsigned char> bytes;
  uint64_t from = 0;  // where in the table `bytes` begins
  uint32_t error = 0;

  // The `count` bytes at `p` of the table (which holds them), or null when they could not be read.
  // A window starts on a sector, and a record is far shorter than a sector, so it always fits.
  const unsigned char* At(uint64_t p, size_t count) {
    if (p < from || p + count > from + bytes.size()) {
      from = p / kSector * kSector;
      bytes.resize(static_cast<size_t>(std::min<uint64_t>(kTableWindow, size - from)));
      size_t read = 0;
      error = ReadAt(file, start + from, reinterpret_cast<char*>(bytes.data()), bytes.size(), read);
      if (error != 0 || read < bytes.size()) {
        bytes.clear();
        return nullptr;
      }
    }
    return bytes.data() + (p - from);
  }
};

struct TableReader {
  DiscImage& image;
  const FileReader& file;
  uint64_t table_bytes = 0;     // read so far, all tables together
  uint64_t path_bytes = 0;      // the paths of the entries listed so far, all together
  size_t pending = 0;           // records listed by the tables being walked but not yet appended
  uint32_t read_error = 0;      // the system's error of a read that failed
  std::map<uint64_t, uint64_t> read;  // start -> end of every table read

  // A table overlapping one read before is a loop, or shared by two folders: reading it again could
  // go on for ever, so the whole table is distrusted.
  bool Claim(uint64_t start, uint64_t size) {
    uint64_t end = start + size;
    if (end > file.size || table_bytes + size > file.size) return false;
    auto next = read.lower_bound(start);
    if (next != read.end() && next->first < end) return false;
    if (next != read.begin() && std::prev(next)->second > start) return false;
    read.emplace(start, end);
    table_bytes += size;
    return true;
  }

  // The names grow by doubling up to the limit, never past it, so their memory stays within it.
  void AddName(const unsigned char* name, size_t length) {
    if (image.names.size() + length > image.names.capacity()) {
      image.names.reserve(static_cast<size_t>(std::min<uint64_t>(kMaxPathBytes, std::max<size_t>(image.names.capacity() * 2, 64 << 10))));
    }
    image.names.append(reinterpret_cast<const char*>(name), length);
  }

  // The records of one table, in storage order; its bytes are gone before any subfolder is read.
  bool ListTable(uint64_t start, uint64_t size, uint32_t parent, uint64_t prefix_length, std::vector<DiscEntry>& records) {
    if (!Claim(start, size)) return false;
    TableWindow table{file, start, size, {}, 0, 0};
    uint64_t p = 0;
    for (;;) {
      const unsigned char* mark = nullptr;
      while (p + 14 <= size && (mark = table.At(p, 2)) && Read16(mark) == 0xFFFF) p = (p / kSector) * kSector + kSector;
      const unsigned char* record = p + 14 <= size ? table.At(p, 14) : nullptr;
      if (table.error != 0) read_error = table.error;
      if (!record) return p + 14 > size;
      size_t name_length = record[13];
      if (name_length == 0 || p + 14 + name_length > size) return true;
      record = table.At(p, 14 + name_length);
      if (!record) {
        read_error = table.error;
        return false;
      }
      if (image.entries.size() + pending + records.size() >= kMaxEntries) return false;
      path_bytes += prefix_length + name_length;
      if (path_bytes > kMaxPathBytes) return false;
      DiscEntry entry;
      entry.offset = image.partition_offset + Read32(record + 4) * kSector;
      entry.size = Read32(record + 8);
      entry.parent = parent;
      entry.name_start = static_cast<uint32_t>(image.names.size());
      entry.name_length = static_cast<uint8_t>(name_length);
      entry.is_directory = (record[12] & 0x10) != 0;
      AddName(record + 14, name_length);
      records.push_back(entry);
      p = (p + 14 + name_length + 3) / 4 * 4;
    }
  }

  // `prefix_length` is the length of the folder's path with its closing backslash, 0 at the top.
  bool ReadFolder(uint64_t start, uint64_t size, uint32_t parent, uint64_t prefix_length, int depth) {
    if (depth > kMaxDepth || size == 0 || size > kMaxTableSize) return true;
    std::vector<DiscEntry> records;
    if (!ListTable(start, size, parent, prefix_length, records)) return false;
    pending += records.size();
    for (const DiscEntry& record : records) {
      --pending;
      image.entries.push_back(record);
      if (!record.is_directory) {
        image.total_size += record.size;
        continue;
      }
      auto index = static_cast<uint32_t>(image.entries.size() - 1);
      if (!ReadFolder(record.offset, record.size, index, prefix_length + record.name_length + 1, depth + 1)) return false;
    }
    return true;
  }
};

char AsciiLowerChar(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 0x20) : c;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return AsciiLowerChar(x) == AsciiLowerChar(y); });
}

// One name a folder's content takes on the disk: an entry's own, or the one its file is written
// under until complete.
struct NameKey {
  size_t hash = 0;
  uint32_t parent = 0;
  uint32_t entry_and_kind = 0;  // the entry's index times two, plus one for the part name
};

std::wstring SpelledKey(const DiscImage& image, uint32_t entry_and_kind) {
  std::wstring name = util::Utf8ToWide(std::string(image.Name(image.entries[entry_and_kind / 2])));
  return FoldedName(entry_and_kind % 2 ? util::PartName(name) : name);
}

// True when two of the keys [begin, end), all of one folder and one hash, spell one name. Names of one
// hash can be made on purpose, and with a third between them the equal pair would not sit side by
// side, so the spellings are sorted.
bool SpellsOneNameTwice(const DiscImage& image, const std::vector<NameKey>& keys, size_t begin, size_t end) {
  std::vector<std::wstring> spelled;
  for (size_t i = begin; i < end; ++i) spelled.push_back(SpelledKey(image, keys[i].entry_and_kind));
  std::sort(spelled.begin(), spelled.end());
  return std::adjacent_find(spelled.begin(), spelled.end()) != spelled.end();
}

bool IsInPlace(const DiscImage& image, size_t index) {
  const DiscEntry& entry = image.entries[index];
  bool parent_listed = entry.parent == kTopLevel ||
                       (entry.parent < index && image.entries[entry.parent].is_directory);
  return parent_listed && entry.name_start + uint64_t{entry.name_length} <= image.names.size() &&
         IsSafeEntryName(image.Name(entry));
}

}  // namespace

bool DiscImage::Open(const std::filesystem::path& image, std::string& message) {
  *this = DiscImage();
  path = image;
  FileReader file;
  if (uint32_t error = OpenForReading(file, image); error != 0) {
    message = "The file could not be opened: " + util::ErrorText(error);
    return false;
  }
  for (uint64_t candidate : kPartitionOffsets) {
    unsigned char descriptor[32];
    size_t read = 0;
    if (ReadAt(file, candidate + kDescriptorOffset, reinterpret_cast<char*>(descriptor), sizeof(descriptor), read) != 0 ||
        read != sizeof(descriptor) || std::memcmp(descriptor, kVolumeTag, 20) != 0) {
      continue;
    }
    partition_offset = candidate;
    TableReader reader{*this, file, 0, 0, 0, 0, {}};
    uint64_t root = candidate + Read32(descriptor + 20) * kSector;
    if (reader.ReadFolder(root, Read32(descriptor + 24), kTopLevel, 0, 0) && !entries.empty() && IsSoundTable(*this)) {
      return true;
    }
    message = reader.read_error != 0 ? "The disc image could not be read: " + util::ErrorText(reader.read_error) : kDamaged;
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
  return !IsDeviceName(name) && !IsShapedLikeShortAlias(name);
}

std::wstring FoldedName(const std::wstring& name) {
  if (name.empty()) return name;
  std::wstring folded(name.size(), L'\0');
  int length = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, name.data(), static_cast<int>(name.size()),
                             folded.data(), static_cast<int>(folded.size()), nullptr, nullptr, 0);
  if (length <= 0) return name;
  folded.resize(static_cast<size_t>(length));
  return folded;
}

bool IsSoundTable(const DiscImage& image) {
  std::vector<NameKey> keys;
  keys.reserve(image.entries.size() * 2);
  std::hash<std::wstring> hash;
  for (size_t i = 0; i < image.entries.size(); ++i) {
    if (!IsInPlace(image, i)) return false;
    const DiscEntry& entry = image.entries[i];
    auto index = static_cast<uint32_t>(i);
    keys.push_back({hash(SpelledKey(image, index * 2)), entry.parent, index * 2});
    if (!entry.is_directory) keys.push_back({hash(SpelledKey(image, index * 2 + 1)), entry.parent, index * 2 + 1});
  }
  auto order = [](const NameKey& a, const NameKey& b) {
    return a.parent != b.parent ? a.parent < b.parent : a.hash < b.hash;
  };
  std::sort(keys.begin(), keys.end(), order);
  // Equal hashes are rare; only they are spelled out again.
  for (size_t run = 0; run < keys.size();) {
    size_t end = run + 1;
    while (end < keys.size() && keys[end].parent == keys[run].parent && keys[end].hash == keys[run].hash) ++end;
    if (end - run > 1 && SpellsOneNameTwice(image, keys, run, end)) return false;
    run = end;
  }
  return true;
}

std::string_view DiscImage::Name(const DiscEntry& entry) const {
  return std::string_view(names).substr(entry.name_start, entry.name_length);
}

std::string DiscImage::PathOf(const DiscEntry& entry) const {
  std::vector<std::string_view> steps;
  for (const DiscEntry* at = &entry;; at = &entries[at->parent]) {
    steps.push_back(Name(*at));
    if (at->parent == kTopLevel) break;
  }
  std::string path;
  for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
    if (!path.empty()) path += '\\';
    path += *step;
  }
  return path;
}

const DiscEntry* DiscImage::Find(const std::string& name) const {
  std::vector<std::string_view> steps;
  for (size_t start = 0;;) {
    size_t end = name.find('\\', start);
    steps.push_back(std::string_view(name).substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  for (const DiscEntry& entry : entries) {
    const DiscEntry* at = &entry;
    size_t step = steps.size();
    while (at && step > 0 && EqualsNoCase(Name(*at), steps[step - 1])) {
      --step;
      at = at->parent == kTopLevel ? nullptr : &entries[at->parent];
    }
    if (!at && step == 0) return &entry;
  }
  return nullptr;
}

}  // namespace gamecopy
