/*
 * Writes test disc images: a lead-in of `partition_offset` bytes (zeros or generated noise), 32
 * reserved sectors, a volume descriptor naming the root table, then folder tables and file data in
 * whole sectors. WriteDiscImage first plans the node tree into tables and files and checks table
 * references. It then gives everything its sectors, works out where the image is cut, and lists
 * each entry with its byte offsets. Only after all that does it stream the bytes through a Sink,
 * which stops at the cut. WriteManyEntriesImage and WriteWideImage build their fixed shapes
 * directly from EncodeTable or SectorOf. FillGenerated derives each byte from a seed and its
 * position alone, so generated data can be written in chunks of any size.
 */
#include "lib/disc_image_writer.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "util/text.h"

namespace testbed {
namespace {

// StartImage writes sectors 0 to 31 of the partition as zeros and the descriptor in this one, so
// sector 33 is the first that tables and files may take.
constexpr uint64_t kDescriptorSector = 32;
constexpr uint64_t kFirstFreeSector = 33;
constexpr uint64_t kNoiseSeed = 0x6E6F697365;
// 8 MiB: the most that one WriteFile call or one generated buffer handles at a time.
constexpr size_t kChunk = 8 << 20;
constexpr uint8_t kFolderAttribute = 0x10;
constexpr uint8_t kFileAttribute = 0x20;
constexpr char kVolumeTag[] = "MICROSOFT*XBOX*MEDIA";

// A multiply-xorshift finaliser: an added constant, two xor-shift-multiply rounds and a last shift
// spread every input bit over the output, so consecutive counters give unrelated words.
uint64_t Mix(uint64_t z) {
  z += 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Rounds up: 0 bytes need 0 sectors, 1 byte needs 1, and one byte more than a sector needs 2.
uint64_t SectorsFor(uint64_t bytes) { return (bytes + kDiscSectorSize - 1) / kDiscSectorSize; }

// Little-endian writes into a string already sized for them; the caller guarantees the room.
void Put16(std::string& out, size_t at, uint16_t value) {
  out[at] = static_cast<char>(value & 0xFF);
  out[at + 1] = static_cast<char>(value >> 8);
}

void Put32(std::string& out, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// One record of a folder table.
struct Record {
  std::string name;
  uint64_t sector = 0;
  uint64_t size = 0;
  bool is_directory = false;
};

// Where each record of a table starts: 4-byte aligned, never across a sector boundary.
std::vector<size_t> RecordPositions(const std::vector<std::string>& names, size_t* used) {
  std::vector<size_t> positions;
  size_t p = 0;
  for (const std::string& name : names) {
    size_t length = 14 + name.size();
    if (p % kDiscSectorSize + length > kDiscSectorSize) p = (p / kDiscSectorSize + 1) * kDiscSectorSize;
    positions.push_back(p);
    p = (p + length + 3) / 4 * 4;
  }
  *used = p;
  return positions;
}

// The stored table: whole sectors, everything that is not a record filled with 0xFF.
std::string EncodeTable(const std::vector<Record>& records) {
  std::vector<std::string> names;
  for (const Record& record : records) names.push_back(record.name);
  size_t used = 0;
  std::vector<size_t> positions = RecordPositions(names, &used);
  // With no records `used` is 0, so the table is an empty string.
  std::string table(SectorsFor(used) * kDiscSectorSize, '\xFF');
  for (size_t i = 0; i < records.size(); ++i) {
    const Record& record = records[i];
    size_t at = positions[i];
    // The search tree is not balanced: each record's right subtree is simply the next record.
    Put16(table, at, 0);
    Put16(table, at + 2, i + 1 < records.size() ? static_cast<uint16_t>(positions[i + 1] / 4) : 0);
    // Sector and size are kept to 32 bits; WriteDiscImage refuses plans whose sizes or sector
    // counts go beyond that.
    Put32(table, at + 4, static_cast<uint32_t>(record.sector));
    Put32(table, at + 8, static_cast<uint32_t>(record.size));
    table[at + 12] = static_cast<char>(record.is_directory ? kFolderAttribute : kFileAttribute);
    // The name length fits one byte because every caller cuts names to 255 bytes.
    table[at + 13] = static_cast<char>(record.name.size());
    std::memcpy(&table[at + 14], record.name.data(), record.name.size());
  }
  return table;
}

// Writes sequentially and stops quietly at `limit`, which is how truncated images are made.
struct Sink {
  HANDLE file = INVALID_HANDLE_VALUE;
  uint64_t written = 0;
  uint64_t limit = UINT64_MAX;
  bool failed = false;

  // Once a write fails or the limit is reached, every later Put, Repeat and Generated call does
  // nothing.
  bool Full() const { return failed || written >= limit; }

  void Put(const char* bytes, uint64_t count) {
    // Clamps `count` to the bytes left before the limit; taking min(limit, written) first keeps
    // the difference from wrapping when `written` is already at the limit.
    count = std::min(count, limit - std::min(limit, written));
    while (count > 0 && !failed) {
      DWORD part = static_cast<DWORD>(std::min<uint64_t>(count, kChunk));
      DWORD done = 0;
      // A short write also counts as a failure, but the bytes it did write are still counted.
      if (!WriteFile(file, bytes, part, &done, nullptr) || done != part) failed = true;
      written += done;
      bytes += done;
      count -= done;
    }
  }

  void Repeat(char byte, uint64_t count) {
    // The buffer holds at most one chunk and is reused for every part.
    const std::vector<char> bytes(static_cast<size_t>(std::min<uint64_t>(count, kChunk)), byte);
    while (count > 0 && !Full()) {
      uint64_t part = std::min<uint64_t>(count, kChunk);
      Put(bytes.data(), part);
      count -= part;
    }
  }

  void Zeros(uint64_t count) { Repeat('\0', count); }

  void Generated(uint64_t seed, uint64_t count) {
    std::unique_ptr<char[]> buffer(new char[kChunk]);
    // Passing the running offset makes each byte depend only on the seed and its position in the
    // stream, not on how the stream is split into chunks.
    for (uint64_t offset = 0; offset < count && !Full(); offset += kChunk) {
      size_t part = static_cast<size_t>(std::min<uint64_t>(count - offset, kChunk));
      FillGenerated(seed, offset, buffer.get(), part);
      Put(buffer.get(), part);
    }
  }

  // Zeros up to the next sector boundary, none when already aligned: at 5000 bytes written it adds
  // 1144, at 4096 it adds 0.
  void PadToSector() { Zeros((kDiscSectorSize - written % kDiscSectorSize) % kDiscSectorSize); }
};

// Opens the image, writes what comes before the partition's tables: the lead-in, the reserved
// sectors and the volume descriptor.
std::string StartImage(Sink& sink, const std::filesystem::path& image, uint64_t partition_offset, bool noise,
                       uint64_t root_sector, uint64_t root_size) {
  if (partition_offset % kDiscSectorSize != 0) return "The partition offset is not a multiple of 2048.";
  std::error_code ignored;
  // Errors here are ignored because CreateFileW below reports a folder that could not be made.
  if (image.has_parent_path()) std::filesystem::create_directories(image.parent_path(), ignored);
  sink.file = CreateFileW(image.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (sink.file == INVALID_HANDLE_VALUE) return "Could not create " + util::WideToUtf8(image.wstring()) + ".";
  if (noise) {
    sink.Generated(kNoiseSeed, partition_offset);
  } else {
    sink.Zeros(partition_offset);
  }
  sink.Zeros(kDescriptorSector * kDiscSectorSize);
  std::string descriptor(kDiscSectorSize, '\0');
  // The volume tag appears both at the start and at the end of the descriptor sector, with the
  // root table's sector at byte 20 and its size at byte 24.
  std::memcpy(&descriptor[0], kVolumeTag, 20);
  Put32(descriptor, 20, static_cast<uint32_t>(root_sector));
  Put32(descriptor, 24, static_cast<uint32_t>(root_size));
  std::memcpy(&descriptor[kDiscSectorSize - 20], kVolumeTag, 20);
  sink.Put(descriptor.data(), descriptor.size());
  // Fills whatever sectors lie between the descriptor and the first free sector; with these
  // constants there are none.
  sink.Zeros((kFirstFreeSector - kDescriptorSector - 1) * kDiscSectorSize);
  return {};
}

std::string FinishImage(Sink& sink, const std::filesystem::path& image) {
  // The handle is closed even after a failed write, and a failed close is reported as a failed
  // write.
  bool closed = CloseHandle(sink.file) != 0;
  sink.file = INVALID_HANDLE_VALUE;
  if (sink.failed || !closed) return "Could not write " + util::WideToUtf8(image.wstring()) + " (is the disk full?)";
  return {};
}

// A folder's table, planned before anything is written.
struct PlannedTable {
  const std::vector<DiscNode>* children = nullptr;
  std::string prefix;  // path of the folder followed by '\', empty for the root
  uint64_t stored_size = 0;
  uint64_t declared_size = 0;
  uint64_t sector = 0;
  std::vector<size_t> child_index;  // per child: index into the plan's tables (folder) or files (file)
};

struct PlannedFile {
  const DiscNode* node = nullptr;
  std::string path;
  uint64_t sector = 0;
};

uint64_t FileSize(const DiscNode& node) {
  // A generated size, when set, wins over inline data.
  return node.generated_size > 0 ? node.generated_size : node.data.size();
}

struct Plan {
  std::vector<PlannedTable> tables;
  std::vector<PlannedFile> files;  // depth first, storage order
  // Each problem found overwrites the last one, so only the latest is reported.
  std::string error;
};

size_t PlanTable(Plan& plan, const std::vector<DiscNode>& children, const std::string& prefix, bool name_past_table,
                 uint64_t padded_size) {
  // The index is reserved before the children are planned, so a parent always comes before its
  // subfolders and the root is table 0.
  size_t index = plan.tables.size();
  PlannedTable planned;
  planned.children = &children;
  planned.prefix = prefix;
  plan.tables.push_back(planned);
  std::vector<std::string> names;
  for (const DiscNode& child : children) {
    // Over-long names are reported but still cut to 255 bytes, so planning can carry on.
    if (child.name.size() > 255) plan.error = "The name " + child.name.substr(0, 40) + "... is longer than 255 bytes.";
    if (!child.is_directory && FileSize(child) > UINT32_MAX) plan.error = child.name + " is larger than 4 GiB - 1 byte.";
    names.push_back(child.name.substr(0, 255));
  }
  size_t used = 0;
  std::vector<size_t> positions = RecordPositions(names, &used);
  PlannedTable& table = plan.tables[index];
  // An empty folder stores nothing and declares a size of 0.
  table.stored_size = children.empty() ? 0 : SectorsFor(used) * kDiscSectorSize;
  table.declared_size = table.stored_size;
  // Example: records that use 100 bytes store 2048; with a padded size of 5000 the table stores
  // 6144 bytes and declares 5000.
  if (padded_size > 0) {
    table.stored_size = std::max(table.stored_size, SectorsFor(padded_size) * kDiscSectorSize);
    table.declared_size = padded_size;
  }
  if (name_past_table) {
    if (children.empty() || children.back().name.empty()) {
      plan.error = "A folder whose last name runs past its table needs a last entry with a name.";
    } else {
      // The declared size ends one byte before the last name does: a 6-byte last name at 2048
      // gives 2048 + 14 + 6 - 1 = 2067.
      table.declared_size = positions.back() + 14 + children.back().name.size() - 1;
    }
  }
  std::vector<size_t> child_index(children.size(), 0);
  for (size_t i = 0; i < children.size(); ++i) {
    const DiscNode& child = children[i];
    std::string path = prefix + child.name;
    if (child.is_directory) {
      // A folder that names another folder's table keeps its table_size for its record only, so
      // its own table is not padded.
      child_index[i] = PlanTable(plan, child.children, path + "\\", child.name_past_table,
                                 child.table_of ? 0 : child.table_size);
    } else {
      child_index[i] = plan.files.size();
      plan.files.push_back({&child, path});
    }
  }
  plan.tables[index].child_index = std::move(child_index);
  return index;
}

// The planned table of the folder at `path` ("" for the root); SIZE_MAX when there is none.
size_t TableOf(const Plan& plan, const std::string& path) {
  for (size_t i = 0; i < plan.tables.size(); ++i) {
    // A linear search on the prefix, with the root's prefix being empty; the first match wins.
    if (plan.tables[i].prefix == (path.empty() ? "" : path + "\\")) return i;
  }
  return SIZE_MAX;
}

std::string CheckTableReferences(const Plan& plan) {
  for (const PlannedTable& table : plan.tables) {
    for (const DiscNode& child : *table.children) {
      if (child.table_of && TableOf(plan, *child.table_of) == SIZE_MAX) {
        return "There is no folder " + *child.table_of + " whose table " + child.name + " could name.";
      }
    }
  }
  return {};
}

// A folder with table_of points at the named folder's table, moved by table_skip_sectors. A set
// table_size overrides the declared size, and each file gets the sector AllocateSectors gave it.
std::vector<Record> TableRecords(const Plan& plan, const PlannedTable& table) {
  std::vector<Record> records;
  for (size_t i = 0; i < table.children->size(); ++i) {
    const DiscNode& child = (*table.children)[i];
    Record record{child.name.substr(0, 255), 0, 0, child.is_directory};
    if (child.is_directory) {
      const PlannedTable& sub = plan.tables[child.table_of ? TableOf(plan, *child.table_of) : table.child_index[i]];
      record.sector = sub.sector + (child.table_of ? child.table_skip_sectors : 0);
      record.size = child.table_size > 0 ? child.table_size : sub.declared_size;
    } else {
      record.sector = plan.files[table.child_index[i]].sector;
      record.size = FileSize(child);
    }
    records.push_back(record);
  }
  return records;
}

void ListEntries(const Plan& plan, size_t table_index, uint64_t partition_offset,
                 std::vector<DiscWrittenEntry>& out) {
  const PlannedTable& table = plan.tables[table_index];
  std::vector<Record> records = TableRecords(plan, table);
  std::vector<std::string> names;
  for (const Record& record : records) names.push_back(record.name);
  size_t used = 0;
  // Positions are computed exactly as EncodeTable does, so each listed record offset matches the
  // bytes written.
  std::vector<size_t> positions = RecordPositions(names, &used);
  for (size_t i = 0; i < records.size(); ++i) {
    const Record& record = records[i];
    // Entries come depth first in table order, and every offset is absolute within the image file,
    // lead-in included.
    out.push_back({table.prefix + (*table.children)[i].name, partition_offset + record.sector * kDiscSectorSize,
                   record.size, record.is_directory,
                   partition_offset + table.sector * kDiscSectorSize + positions[i]});
    if (record.is_directory) ListEntries(plan, table.child_index[i], partition_offset, out);
  }
}

// Gives every table and file its sectors: tables first, then file data, then the table that is
// cut short (so that the image can end inside it). Returns the number of sectors of the partition.
uint64_t AllocateSectors(Plan& plan, const DiscImageSpec& spec, size_t* cut_table) {
  *cut_table = SIZE_MAX;
  for (size_t i = 0; i < plan.tables.size(); ++i) {
    // When several tables match, the last one found is the one cut.
    if (spec.cut_in_table && plan.tables[i].prefix == (spec.cut_in_table->empty() ? "" : *spec.cut_in_table + "\\")) {
      *cut_table = i;
    }
  }
  uint64_t next = kFirstFreeSector;
  for (size_t i = 0; i < plan.tables.size(); ++i) {
    // Empty tables get no sector and keep sector 0.
    if (i == *cut_table || plan.tables[i].stored_size == 0) continue;
    plan.tables[i].sector = next;
    next += plan.tables[i].stored_size / kDiscSectorSize;
  }
  for (PlannedFile& file : plan.files) {
    if (file.node->past_end) continue;
    file.sector = next;
    next += SectorsFor(FileSize(*file.node));
  }
  if (*cut_table != SIZE_MAX) {
    plan.tables[*cut_table].sector = next;
    // The cut table takes at least one sector, even when it stores nothing.
    next += std::max<uint64_t>(1, plan.tables[*cut_table].stored_size / kDiscSectorSize);
  }
  for (PlannedFile& file : plan.files) {
    // Files marked past_end point 16 sectors beyond the returned end of the partition, where the
    // image holds no bytes.
    if (file.node->past_end) file.sector = next + 16;
  }
  return next;
}

// The limit is the smallest of truncate_at, the middle of the chosen file's data and the middle of
// the cut table's declared size, as absolute file offsets. Example: a 1000-byte file at sector 40
// with no lead-in gives 40 * 2048 + 500 = 82420.
uint64_t TruncationPoint(const DiscImageSpec& spec, const Plan& plan, size_t cut_table, std::string* error) {
  uint64_t limit = spec.truncate_at > 0 ? spec.truncate_at : UINT64_MAX;
  if (!spec.cut_in_file.empty()) {
    auto file = std::find_if(plan.files.begin(), plan.files.end(),
                             [&](const PlannedFile& f) { return f.path == spec.cut_in_file; });
    if (file == plan.files.end() || FileSize(*file->node) == 0 || file->node->past_end) {
      *error = "There is no file " + spec.cut_in_file + " with data to cut.";
    } else {
      limit = std::min(limit, spec.partition_offset + file->sector * kDiscSectorSize + FileSize(*file->node) / 2);
    }
  }
  if (spec.cut_in_table) {
    if (cut_table == SIZE_MAX) {
      *error = "There is no folder " + *spec.cut_in_table + " whose table could be cut.";
    } else {
      const PlannedTable& table = plan.tables[cut_table];
      limit = std::min(limit, spec.partition_offset + table.sector * kDiscSectorSize + table.declared_size / 2);
    }
  }
  return limit;
}

}  // namespace

void FillGenerated(uint64_t seed, uint64_t offset, char* buffer, size_t count) {
  // The byte at position p is byte p % 8 of Mix(key + (p / 8) * constant) in memory order. Offset
  // 5 with count 10 takes bytes 5 to 7 of word 0, then bytes 0 to 6 of word 1.
  uint64_t key = Mix(seed ^ 0xD1B54A32D192ED03ull);
  size_t done = 0;
  while (done < count) {
    uint64_t position = offset + done;
    uint64_t word = Mix(key + (position / 8) * 0x9E3779B97F4A7C15ull);
    size_t skip = static_cast<size_t>(position % 8);
    size_t take = std::min<size_t>(8 - skip, count - done);
    std::memcpy(buffer + done, reinterpret_cast<const char*>(&word) + skip, take);
    done += take;
  }
}

DiscNode DiscFile(std::string name, std::string data) {
  DiscNode node;
  node.name = std::move(name);
  node.data = std::move(data);
  return node;
}

DiscNode DiscGeneratedFile(std::string name, uint64_t size, uint64_t seed) {
  DiscNode node;
  node.name = std::move(name);
  node.generated_size = size;
  node.seed = seed;
  return node;
}

DiscNode DiscFolder(std::string name, std::vector<DiscNode> children) {
  DiscNode node;
  node.name = std::move(name);
  node.is_directory = true;
  node.children = std::move(children);
  return node;
}

// Three levels around X give d1\d2\d3\X; one level or fewer gives just d1 holding `inner`.
DiscNode DiscFolderChain(int levels, std::vector<DiscNode> inner) {
  std::vector<DiscNode> content = std::move(inner);
  for (int level = levels; level > 1; --level) {
    content = {DiscFolder(util::Format("d%d", level), std::move(content))};
  }
  return DiscFolder("d1", std::move(content));
}

DiscImageResult WriteDiscImage(const DiscImageSpec& spec, const std::filesystem::path& image) {
  DiscImageResult result;
  Plan plan;
  PlanTable(plan, spec.root, "", false, 0);
  // References are checked only when planning found no earlier problem.
  if (plan.error.empty()) plan.error = CheckTableReferences(plan);
  size_t cut_table = SIZE_MAX;
  uint64_t sectors = AllocateSectors(plan, spec, &cut_table);
  // Allocation and the cut are worked out even after an error; the error still returns before any
  // file is created.
  uint64_t limit = TruncationPoint(spec, plan, cut_table, &plan.error);
  if (sectors > UINT32_MAX) plan.error = "The image needs more sectors than a 32-bit sector number can address.";
  if (!plan.error.empty()) {
    result.error = plan.error;
    return result;
  }

  // Entries describe the whole layout, including parts that a truncation leaves out of the file.
  ListEntries(plan, 0, spec.partition_offset, result.entries);
  result.entry_count = result.entries.size();

  Sink sink;
  sink.limit = limit;
  const PlannedTable& root = plan.tables[0];
  result.error = StartImage(sink, image, spec.partition_offset, spec.noise_before_partition, root.sector,
                            root.declared_size);
  if (!result.error.empty()) return result;
  auto write_table = [&](const PlannedTable& table) {
    std::string bytes = EncodeTable(TableRecords(plan, table));
    sink.Put(bytes.data(), bytes.size());
    // Padded tables are filled with 0xFF up to their stored size.
    sink.Repeat('\xFF', table.stored_size - std::min<uint64_t>(table.stored_size, bytes.size()));
  };
  for (size_t i = 0; i < plan.tables.size(); ++i) {
    // This writing order must match AllocateSectors exactly: tables in plan order skipping the cut
    // and empty ones, then files skipping past_end ones, then the cut table.
    if (i != cut_table && plan.tables[i].stored_size > 0) write_table(plan.tables[i]);
  }
  for (const PlannedFile& file : plan.files) {
    if (file.node->past_end) continue;
    if (file.node->generated_size > 0) {
      sink.Generated(file.node->seed, file.node->generated_size);
    } else {
      sink.Put(file.node->data.data(), file.node->data.size());
    }
    sink.PadToSector();
  }
  if (cut_table != SIZE_MAX) {
    write_table(plan.tables[cut_table]);
    sink.PadToSector();
  }
  // The size counts only the bytes actually written, so it never exceeds the limit.
  result.image_size = sink.written;
  result.error = FinishImage(sink, image);
  return result;
}

DiscImageResult WriteManyEntriesImage(const std::filesystem::path& image, uint64_t entry_count,
                                      uint64_t partition_offset) {
  constexpr uint64_t kPerFolder = 999;
  DiscImageResult result;
  // Each folder holds 1000 entries, itself and 999 files, and the rest go loose in the root. For
  // example, 2500 entries make 2 folders and 500 loose files.
  uint64_t folders = entry_count / (kPerFolder + 1);
  uint64_t loose = entry_count % (kPerFolder + 1);
  if (folders > 1000) {
    result.error = "At most 1,000,999 entries can be made this way.";
    return result;
  }
  std::vector<Record> files;
  // These file records have sector 0 and size 0.
  for (uint64_t i = 0; i < kPerFolder; ++i) files.push_back({util::Format("e%03llu", static_cast<unsigned long long>(i))});
  // Every folder has a table of its own with the same bytes: a reader refuses tables shared by folders.
  std::string folder_table = EncodeTable(files);
  uint64_t folder_sectors = folder_table.size() / kDiscSectorSize;

  std::vector<Record> root;
  for (uint64_t i = 0; i < loose; ++i) root.push_back({util::Format("r%03llu", static_cast<unsigned long long>(i))});
  for (uint64_t i = 0; i < folders; ++i) {
    root.push_back({util::Format("f%05llu", static_cast<unsigned long long>(i)), 0, folder_table.size(), true});
  }
  // The first encoding still has folder sectors of 0, but sector numbers do not change record
  // lengths, so the final root table has the same size.
  uint64_t next_sector = kFirstFreeSector + EncodeTable(root).size() / kDiscSectorSize;
  for (Record& record : root) {
    if (!record.is_directory) continue;
    record.sector = next_sector;
    next_sector += folder_sectors;
  }
  std::string root_table = EncodeTable(root);

  Sink sink;
  result.error = StartImage(sink, image, partition_offset, false, kFirstFreeSector, root_table.size());
  if (!result.error.empty()) return result;
  sink.Put(root_table.data(), root_table.size());
  // The folders' tables follow the root table in the order their records were given sectors; no
  // entries are listed in the result.
  for (uint64_t i = 0; i < folders; ++i) sink.Put(folder_table.data(), folder_table.size());
  result.entry_count = folders * (kPerFolder + 1) + loose;
  result.image_size = sink.written;
  result.error = FinishImage(sink, image);
  return result;
}

namespace {

// How many records of `name_length` bytes of name one sector holds.
uint64_t RecordsPerSector(size_t name_length) {
  uint64_t length = 14 + name_length;
  // The first record takes its own length and each further one its 4-aligned length. A 10-byte
  // name gives 24 bytes, so (2048 - 24) / 24 + 1 = 85 records per sector.
  return (kDiscSectorSize - length) / ((length + 3) / 4 * 4) + 1;
}

// One sector of a table whose records all have names of one length; no search tree.
std::string SectorOf(const std::vector<Record>& records) {
  std::string sector(kDiscSectorSize, '\xFF');
  size_t at = 0;
  for (const Record& record : records) {
    Put16(sector, at, 0);
    Put16(sector, at + 2, 0);
    Put32(sector, at + 4, static_cast<uint32_t>(record.sector));
    Put32(sector, at + 8, static_cast<uint32_t>(record.size));
    sector[at + 12] = static_cast<char>(record.is_directory ? kFolderAttribute : kFileAttribute);
    sector[at + 13] = static_cast<char>(record.name.size());
    std::memcpy(&sector[at + 14], record.name.data(), record.name.size());
    at = (at + 14 + record.name.size() + 3) / 4 * 4;
  }
  return sector;
}

// Every name has the same length, the digits of the largest number at least. The number comes
// first, so that names differ early and no two share a part name.
std::string WideFileName(const WideImageSpec& spec, uint64_t number) {
  // The width is never below the digit count, so the padding never goes negative. With 1000 files
  // and length 3 the width is 4, and file 7 is "7___" plus the suffix.
  size_t width = std::max(spec.file_name_length, std::to_string(spec.files).size());
  std::string digits = std::to_string(number);
  return digits + std::string(width - digits.size(), '_') + spec.file_suffix;
}

}  // namespace

// Folder tables of one sector each follow one another from sector 33, each naming the next; the
// wide table comes after them. The root is the first folder table, or the wide table when the
// depth is 0.
DiscImageResult WriteWideImage(const WideImageSpec& spec, const std::filesystem::path& image) {
  DiscImageResult result;
  size_t file_name = std::max(spec.file_name_length, std::to_string(spec.files).size()) + spec.file_suffix.size();
  if (spec.folder_name_length == 0 || spec.folder_name_length > 255 || file_name > 255) {
    result.error = "Names must have 1 to 255 bytes.";
    return result;
  }
  uint64_t per_sector = RecordsPerSector(file_name);
  uint64_t wide_sectors = std::max<uint64_t>(1, (spec.files + per_sector - 1) / per_sector);
  uint64_t wide_sector = kFirstFreeSector + static_cast<uint64_t>(spec.depth);
  // With no files the last folder's record declares size 0 and no wide sector is written.
  uint64_t wide_size = spec.files == 0 ? 0 : wide_sectors * kDiscSectorSize;
  Sink sink;
  uint64_t root_size = spec.depth > 0 ? kDiscSectorSize : wide_size;
  result.error = StartImage(sink, image, 0, false, spec.depth > 0 ? kFirstFreeSector : wide_sector, root_size);
  if (!result.error.empty()) return result;
  std::string prefix;
  for (int level = 1; level <= spec.depth; ++level) {
    // Each level gets its own letter, cycling through a to z.
    Record folder{std::string(spec.folder_name_length, static_cast<char>('a' + (level - 1) % 26)), 0, kDiscSectorSize, true};
    folder.sector = level < spec.depth ? kFirstFreeSector + level : wide_sector;
    if (level == spec.depth) folder.size = wide_size;
    std::string sector = SectorOf({folder});
    sink.Put(sector.data(), sector.size());
    result.entries.push_back({prefix + folder.name, folder.sector * kDiscSectorSize, folder.size, true,
                              (kFirstFreeSector + level - 1) * kDiscSectorSize});
    prefix += folder.name + "\\";
  }
  std::vector<Record> records;
  for (uint64_t i = 0; i < spec.files; ++i) {
    records.push_back({WideFileName(spec, i), 0, 0, false});
    // Only the first 1000 files are listed, with their record offsets and zero sector and size.
    if (i < 1000) {
      // Example: with 85 records per sector of 24 bytes each, file 90 sits at sector wide_sector +
      // 1, byte 5 * 24 = 120.
      uint64_t record_at = (wide_sector + i / per_sector) * kDiscSectorSize + (i % per_sector) * ((14 + file_name + 3) / 4 * 4);
      result.entries.push_back({prefix + records.back().name, 0, 0, false, record_at});
    }
    // A sector is written once it is full, or after the last file.
    if (records.size() == per_sector || i + 1 == spec.files) {
      std::string sector = SectorOf(records);
      sink.Put(sector.data(), sector.size());
      records.clear();
    }
  }
  // The count covers every folder and file, not only those listed.
  result.entry_count = static_cast<uint64_t>(spec.depth) + spec.files;
  result.image_size = sink.written;
  result.error = FinishImage(sink, image);
  return result;
}

}  // namespace testbed
