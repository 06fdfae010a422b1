/*
 * Builds healthy base images and damaged copies of them for robustness testing. MakeMutationBase
 * writes a small, deep or wide image, reads its bytes back and notes where the descriptor, each
 * folder table and each record lie. WriteMutatedImage copies those bytes and changes them in place
 * at those offsets, or, for hostile and colliding names, writes a new image from a random spec
 * instead. All randomness comes from the caller's mt19937, so one seed gives the same mutation and
 * the same report text. The remaining helpers sort the reader's and extractor's error sentences
 * and list what an extraction left outside its destination.
 */
#include "lib/image_mutations.h"

#include "lib/disc_image_writer.h"
#include "util/files.h"

namespace testbed {
namespace {

namespace fs = std::filesystem;

// The descriptor's offset in a base image (written with partition offset 0); the root table's
// sector and size are read from bytes 20 to 27 past it.
constexpr uint64_t kDescriptorOffset = 0x10000;

// Little-endian, low byte first; `at + 3` must lie inside `bytes`, since operator[] does no bounds
// check.
void Put32(std::string& bytes, uint64_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A text shorter than the prefix compares unequal, so it gives false.
bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// A value in [0, bound), or 0 for an empty range, so callers can pass a container size of zero
// without a modulo by zero; for example, bound 3 gives 0, 1 or 2.
uint32_t Below(std::mt19937& random, uint64_t bound) {
  return bound == 0 ? 0 : static_cast<uint32_t>(random() % bound);
}

// Includes an empty folder, a zero-byte file and files spanning several sectors (5000 bytes take 3
// sectors of 2048).
std::vector<DiscNode> BaseTree() {
  return {DiscFile("Default.xex", "xex"),
          DiscFolder("media", {DiscFile("a.bin", std::string(5000, 'a')), DiscFolder("empty", {}),
                               DiscFolder("deep", {DiscFile("b.bin", "b"), DiscFile("c.bin", "cc")}),
                               DiscFolder("more", {DiscFile("d.bin", std::string(2500, 'd'))})}),
          DiscFile("kvr_common.bnk", std::string(3000, 'k')), DiscFile("zero", "")};
}

// A random tree holding one name that could leave the destination, name a stream or a device, or
// be changed by Windows.
DiscImageSpec HostileSpec(std::mt19937& random, std::string& what) {
  // The name with an embedded NUL needs the length-taking constructor; without it, the name would
  // stop at "x".
  const std::string hostile[] = {"..", ".", "..\\..\\escaped", "../../escaped", "C:\\escaped", "a:stream",
                                 std::string("x\0y", 3), "line\nbreak", "\x1b[0m", "\\\\server\\share", "COM1.bin",
                                 "con", "NUL.txt", "lpt\xC2\xB9", "trailing.", "trailing ", "wild*", "what?",
                                 "<angle>", "pipe|d", "quote\"d"};
  DiscNode bad = DiscFile(hostile[Below(random, std::size(hostile))], "evil");
  // The report names the entry before it may become a folder of the same name holding "inside".
  what = "hostile name \"" + bad.name + "\"";
  if (random() % 2) bad = DiscFolder(bad.name, {DiscFile("inside", "evil")});
  std::vector<DiscNode> media = {DiscFile("a.bin", "a"), DiscFile("b.bin", "b")};
  // Below(size + 1) allows all three positions, including after the last file, so the hostile
  // entry can come first, between, or last.
  media.insert(media.begin() + Below(random, media.size() + 1), bad);
  DiscImageSpec spec;
  spec.root = {DiscFile("Default.xex", "xex"), DiscFolder("media", media)};
  // Half the time this replaces the tree above: the hostile entry sits at the top level, beside an
  // empty media folder.
  if (random() % 2) spec.root = {DiscFile("Default.xex", "xex"), bad, DiscFolder("media", {})};
  return spec;
}

// Files at every level of sixteen nested folders: paths of over 3,000 bytes, names up to 255.
std::vector<DiscNode> DeepTree() {
  // Built from the inside out: `content` starts as the two innermost files, and each pass wraps it
  // in that level's folder next to a file. The innermost names are 255 and 252 bytes.
  std::vector<DiscNode> content = {DiscFile(std::string(250, 'z') + ".data", "deepest"),
                                   DiscFile(std::string(247, 'y') + ".data", std::string(3000, 'y'))};
  for (int level = 16; level >= 1; --level) {
    // Level 16 is 'q' repeated 200 times (innermost) and level 1 is 'b'; for example, level 3 also
    // gets a 207-byte 'f' name with 300 bytes of data.
    std::string folder(200, static_cast<char>('a' + level));
    content = {DiscFile(std::string(200 + level, 'f') + ".bin", std::string(static_cast<size_t>(level) * 100, 'f')),
               DiscFolder(folder, std::move(content))};
  }
  // Default.xex is added only at the top, after the loop has left level 1's file and folder there.
  content.insert(content.begin(), DiscFile("Default.xex", "xex"));
  return content;
}

// Two names in one folder that are one file on Windows: in other letter case, equal, a file and a
// folder, a name and another's part name, long names whose part names are one, bytes that are no
// UTF-8 and become the same character.
DiscImageSpec CollidingSpec(std::mt19937& random, std::string& what) {
  struct Pair {
    std::string first;
    std::string second;  // empty: the first alone is its own part name
    bool second_may_be_folder;  // a folder has no part name of its own
  };
  const Pair pairs[] = {{"Intro.bik", "iNTRO.BIK", true},
                        {"same", "same", true},
                        {"x.part", "x", false},
                        {"x", "X.Part", true},
                        {"\xC3\x89t\xC3\xA9", "\xC3\xA9T\xC3\x89", true},
                        {"a\x80", "a\xFF", true},
                        {std::string(250, 'n') + "aaaaa", std::string(250, 'n') + "bbbbb", false},
                        {std::string(250, 'p') + ".part", "", false}};
  // Each pair is equally likely.
  const Pair& chosen = pairs[Below(random, std::size(pairs))];
  const std::string& first = chosen.first;
  const std::string& second = chosen.second;
  std::vector<DiscNode> pair = {DiscFile(first, "1")};
  if (!second.empty()) {
    // Only one draw in three turns the second name into a folder holding a file, and only for
    // pairs that allow it.
    bool folder = chosen.second_may_be_folder && random() % 3 == 0;
    pair.push_back(folder ? DiscFolder(second, {DiscFile("inside", "2")}) : DiscFile(second, "2"));
  }
  // Either name may come first, so a reader meets both orders.
  if (pair.size() == 2 && random() % 2) std::swap(pair[0], pair[1]);
  what = "names \"" + first + "\" and \"" + second + "\"";
  std::vector<DiscNode> folder = {DiscFile("a.bin", "a"), DiscFile("b.bin", "b")};
  // Each name goes to its own random position among a.bin and b.bin, so the pair may be next to
  // each other or split.
  for (DiscNode& node : pair) folder.insert(folder.begin() + Below(random, folder.size() + 1), std::move(node));
  DiscImageSpec spec;
  // The folder sits at media\deep, or half the time directly as media.
  spec.root = {DiscFile("Default.xex", "xex"), DiscFolder("media", {DiscFolder("deep", folder)})};
  if (random() % 2) spec.root = {DiscFile("Default.xex", "xex"), DiscFolder("media", folder)};
  return spec;
}

// How the folder at `from` relates to the folder whose table is `to` ("" the root).
std::string Relation(const std::string& from, const std::string& to) {
  if (from == to) return "itself";
  // The separator is part of the compared prefix: for from "media\deep", to "media" matches but
  // "med" does not. The root ("") is an ancestor of every folder.
  if (to.empty() || from.compare(0, to.size() + 1, to + "\\") == 0) return "an ancestor";
  return "another folder";
}

// Points a folder record, or the descriptor's root, at one of the tables, exactly or overlapping it.
std::string PointAtTable(const MutationBase& base, std::mt19937& random, std::string& bytes) {
  std::vector<const MutationBase::RecordAt*> folders;
  for (const MutationBase::RecordAt& record : base.records) {
    if (record.is_directory) folders.push_back(&record);
  }
  // Any table can be the target, including the root's at index 0.
  size_t target = Below(random, base.tables.size());
  const MutationBase::Table& table = base.tables[target];
  int64_t sector = static_cast<int64_t>(table.offset / kDiscSectorSize);
  uint64_t size = table.size;
  std::string how = "exactly";
  // Case 0 keeps the exact size; case 1 gives 1 to 6144 bytes from the start; case 2 shifts one
  // sector either way with one or two sectors; case 3 gives any size up to 64 MiB + 1, which can
  // reach far past the table.
  switch (random() % 4) {
    case 1:
      size = 1 + Below(random, 3 * kDiscSectorSize);
      how = "from its start, " + std::to_string(size) + " bytes";
      break;
    case 2:
      sector += random() % 2 ? 1 : -1;
      size = kDiscSectorSize * (1 + Below(random, 2));
      how = "one sector off, " + std::to_string(size) + " bytes";
      break;
    case 3:
      size = Below(random, (64ull << 20) + 2);
      how = "from its start, " + std::to_string(size) + " bytes";
      break;
    default:
      break;
  }
  // One draw in five rewrites the descriptor's root pointer instead of a folder record. A record's
  // sector and size start 4 bytes into it.
  bool root = random() % 5 == 0;
  uint64_t at = root ? base.descriptor + 20 : folders[Below(random, folders.size())]->offset + 4;
  Put32(bytes, at, static_cast<uint32_t>(sector));
  Put32(bytes, at + 4, static_cast<uint32_t>(size));
  std::string from;
  // The chosen folder's path is found again by matching offsets, since only `at` is kept. It stays
  // empty when the root was chosen.
  for (const MutationBase::RecordAt* folder : folders) {
    if (folder->offset + 4 == at) from = folder->path;
  }
  std::string target_name = table.folder.empty() ? "the root's" : table.folder + "'s";
  return (root ? std::string("the root") : "folder " + from) + " points at " + target_name + " table (" +
         (root ? "" : Relation(from, table.folder) + ", ") + how + ")";
}

// Points a file record anywhere in or past the image, with any size.
std::string PointFile(const MutationBase& base, std::mt19937& random, std::string& bytes) {
  std::vector<const MutationBase::RecordAt*> files;
  for (const MutationBase::RecordAt& record : base.records) {
    if (!record.is_directory) files.push_back(&record);
  }
  const MutationBase::RecordAt& file = *files[Below(random, files.size())];
  uint64_t sectors = bytes.size() / kDiscSectorSize;
  // Up to seven sectors past the last whole sector, so some records point beyond the image.
  uint32_t sector = Below(random, sectors + 8);
  // All four sizes are computed before one is picked, so each call draws the same number of random
  // values. The third size runs exactly to the image's end and is 0 for a sector past the end.
  const uint32_t sizes[] = {0, Below(random, 20000), static_cast<uint32_t>(bytes.size() - std::min<uint64_t>(bytes.size(), sector * kDiscSectorSize)),
                            0xFFFFFFFFu};
  uint32_t size = sizes[Below(random, std::size(sizes))];
  // In a file record, the start sector is at +4 and the size at +8.
  Put32(bytes, file.offset + 4, sector);
  Put32(bytes, file.offset + 8, size);
  return "file " + file.path + " at sector " + std::to_string(sector) + ", " + std::to_string(size) + " bytes";
}

std::string FlipBytes(std::mt19937& random, std::string& bytes, uint64_t offset, uint64_t size) {
  std::string what = "flipped at";
  int flips = 1 + Below(random, 4);
  for (int i = 0; i < flips; ++i) {
    uint64_t at = offset + Below(random, size);
    // XOR with 1 to 255 always changes the chosen byte, though two flips at the same spot may
    // cancel. Reported offsets are absolute.
    bytes[at] = static_cast<char>(bytes[at] ^ (1 + Below(random, 255)));
    what += " " + std::to_string(at);
  }
  return what;
}

}  // namespace

MutationBase MakeMutationBase(const fs::path& scratch, MutationBaseKind kind) {
  DiscImageResult written;
  if (kind == kBaseWide) {
    // Depth 2, 8-byte folder names and 100,500 files named with 16 bytes plus ".log"; its entries
    // list only the folders and the first 1,000 files, so only those become records.
    written = WriteWideImage({2, 8, 100500, 16, ".log"}, scratch);
  } else {
    DiscImageSpec spec;
    spec.root = kind == kBaseDeep ? DeepTree() : BaseTree();
    written = WriteDiscImage(spec, scratch);
  }
  MutationBase base;
  base.error = written.error;
  // Mutations work on the bytes as written, so the image is read back from disk.
  base.bytes = util::ReadFileText(scratch);
  // At least 32 descriptor bytes must exist, because the root pointer is read there and descriptor
  // flips cover 32 bytes.
  if (base.bytes.size() < kDescriptorOffset + 32) base.error = "The base image could not be read back.";
  if (!base.error.empty()) return base;
  base.descriptor = kDescriptorOffset;
  const unsigned char* root = reinterpret_cast<const unsigned char*>(base.bytes.data() + kDescriptorOffset + 20);
  // The top byte is widened before its shift, so a value with bit 31 set does not go through a
  // signed int.
  uint64_t root_sector = root[0] | (root[1] << 8) | (root[2] << 16) | (static_cast<uint64_t>(root[3]) << 24);
  uint64_t root_size = root[4] | (root[5] << 8) | (root[6] << 16) | (static_cast<uint64_t>(root[7]) << 24);
  // The root's table is added first, so tables[0] is always the root's.
  base.tables.push_back({root_sector * kDiscSectorSize, root_size, ""});
  for (const DiscWrittenEntry& entry : written.entries) {
    base.records.push_back({entry.path, entry.record_offset, entry.is_directory});
    // Folders with a declared size of 0 get no table entry, so table mutations never target them.
    if (entry.is_directory && entry.size > 0) base.tables.push_back({entry.offset, entry.size, entry.path});
  }
  return base;
}

bool IsRefusedKind(MutationKind kind) {
  return kind == kMutateHostileName || kind == kMutateCollidingNames;
}

MutatedImage WriteMutatedImage(const MutationBase& base, MutationKind kind, std::mt19937& random,
                               const fs::path& image) {
  MutatedImage result;
  result.kind = kind;
  // These kinds ignore the base and write a new image; the only error they report is the writer's.
  if (IsRefusedKind(kind)) {
    DiscImageSpec spec = kind == kMutateHostileName ? HostileSpec(random, result.what) : CollidingSpec(random, result.what);
    result.error = WriteDiscImage(spec, image).error;
    return result;
  }
  // A copy, so one base serves many mutations unchanged.
  std::string bytes = base.bytes;
  switch (kind) {
    case kMutateDescriptor:
      result.what = "descriptor " + FlipBytes(random, bytes, base.descriptor, 32);
      break;
    case kMutateTableBytes: {
      const MutationBase::Table& table = base.tables[Below(random, base.tables.size())];
      result.what = "table " + FlipBytes(random, bytes, table.offset, table.size);
      break;
    }
    case kMutateTruncate:
      // The new length ranges from 0 to one byte short of the original.
      bytes.resize(Below(random, bytes.size()));
      result.what = "truncated at " + std::to_string(bytes.size());
      break;
    case kMutateTablePointer:
      result.what = PointAtTable(base, random, bytes);
      break;
    // Every kind not matched above, kMutateFilePointer among them, goes to PointFile.
    default:
      result.what = PointFile(base, random, bytes);
      break;
  }
  if (!util::WriteFileText(image, bytes)) result.error = "Could not write the mutated image.";
  return result;
}

bool IsOpenFailure(const std::string& message) {
  // Matches the reader's exact sentences or prefixes; if that wording changes, this returns false.
  return message == "Not an Xbox 360 disc image." || message == "The disc image is damaged (its file table could not be read)." ||
         StartsWith(message, "The file could not be opened: ") || StartsWith(message, "The disc image could not be read: ");
}

bool IsExtractFailure(const std::string& message) {
  for (const char* start : {"The disc image is cut short: ", "Could not write ", "Could not read ", "Could not create the folder "}) {
    if (StartsWith(message, start)) return true;
  }
  return false;
}

std::set<fs::path> EverythingOutside(const fs::path& folder, const fs::path& destination) {
  std::set<fs::path> found;
  std::error_code ec;
  // An error ends the walk quietly, returning what was found so far; a missing folder gives an
  // empty set.
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // Only an exactly equal path is skipped. Disabling pending recursion keeps everything inside
    // the destination out of the set.
    if (it->path() == destination) {
      it.disable_recursion_pending();
      continue;
    }
    found.insert(it->path());
  }
  return found;
}

}  // namespace testbed
