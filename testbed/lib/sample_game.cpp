/*
 * Builds a sample game with a fixed layout and a caller-chosen data size, and writes it as a plain
 * folder or as a disc image. SampleGameTree puts a generated Default.xex first, then shares the
 * remaining bytes among a fixed list of files by percentage. Each file's content comes from
 * FillGenerated, seeded by a hash of its path, so the folder and the image hold the same bytes.
 * Folder writing streams generated files in 8 MiB chunks and never holds one whole.
 */
#include "lib/sample_game.h"

#include <windows.h>

#include <fstream>
#include <memory>

#include "lib/sha1.h"
#include "util/text.h"

namespace testbed {
namespace {

// Adding the version to this seed gives each xex version different bytes.
constexpr uint64_t kXexSeed = 0x58455832;
constexpr size_t kChunk = 8 << 20;

// The data files after Default.xex, with their share of the remaining bytes in percent. The first
// one also takes what rounding leaves over.
struct SampleFile {
  const char* path;
  int percent;
};
// The percentages add up to 100, so the left-over is only rounding. The 0 entry becomes an empty
// file.
constexpr SampleFile kSampleFiles[] = {
    {"maps\\world.map", 24},        {"kvr_common.bnk", 8},          {"media\\intro.bik", 12},
    {"media\\movies\\credits.bik", 6}, {"sound\\music.xma", 10},    {"sound\\voices\\en.xma", 6},
    {"sound\\voices\\de.xma", 6},   {"maps\\dungeon.map", 14},      {"maps\\town\\town.map", 10},
    {"text\\strings.txt", 4},       {"text\\empty.txt", 0},
};

// 64-bit FNV-1a, used to seed each file's content from its path.
uint64_t Fnv1a(const std::string& text) {
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : text) hash = (hash ^ c) * 1099511628211ull;
  return hash;
}

// Adds a file at a backslash-joined path, creating the folders on the way in order of appearance.
void AddFile(std::vector<DiscNode>& tree, const std::string& path, DiscNode file) {
  // For example, "sound\voices\en.xma" finds or creates "sound", recurses with "voices\en.xma",
  // and names the leaf "en.xma". Only folders match, so a file with the same name is never
  // descended into.
  size_t slash = path.find('\\');
  if (slash == std::string::npos) {
    file.name = path;
    tree.push_back(std::move(file));
    return;
  }
  std::string folder = path.substr(0, slash);
  for (DiscNode& node : tree) {
    if (node.is_directory && node.name == folder) return AddFile(node.children, path.substr(slash + 1), std::move(file));
  }
  tree.push_back(DiscFolder(folder, {}));
  AddFile(tree.back().children, path.substr(slash + 1), std::move(file));
}

std::string WriteNodeFile(const DiscNode& node, const std::filesystem::path& target) {
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  if (node.generated_size == 0) {
    out.write(node.data.data(), static_cast<std::streamsize>(node.data.size()));
  } else {
    std::unique_ptr<char[]> buffer(new char[kChunk]);
    // The loop stops after the first failed write.
    for (uint64_t offset = 0; offset < node.generated_size && out; offset += kChunk) {
      size_t part = static_cast<size_t>(std::min<uint64_t>(node.generated_size - offset, kChunk));
      FillGenerated(node.seed, offset, buffer.get(), part);
      out.write(buffer.get(), static_cast<std::streamsize>(part));
    }
  }
  out.close();
  // A failed open also sets the fail bit, because writes then do nothing, so this one check covers
  // both cases.
  if (out.fail()) return "Could not write " + util::WideToUtf8(target.wstring()) + " (is the disk full?)";
  return {};
}

}  // namespace

std::string SampleXex(int xex_version) {
  std::string bytes(kSampleXexSize, '\0');
  FillGenerated(kXexSeed + static_cast<uint64_t>(xex_version), 0, bytes.data(), bytes.size());
  // The first four bytes become "XEX2"; the rest stays generated.
  bytes.replace(0, 4, "XEX2");
  return bytes;
}

std::string SampleXexSha1(int xex_version) { return Sha1Hex(SampleXex(xex_version)); }

std::vector<DiscNode> SampleGameTree(const SampleGame& game) {
  // An empty tree means the size is out of range; both writers below treat it as an error.
  if (game.data_size < kSampleGameMinSize || game.data_size > kSampleGameMaxSize) return {};
  std::vector<DiscNode> tree{DiscFile("Default.xex", SampleXex(game.xex_version))};
  uint64_t rest = game.data_size - kSampleXexSize;
  uint64_t left_over = rest;
  // For example, rest 1005 gives shares adding up to 1001, so 4 bytes are left over and world.map
  // gets 241 + 4 = 245.
  for (const SampleFile& file : kSampleFiles) left_over -= rest * file.percent / 100;
  for (const SampleFile& file : kSampleFiles) {
    uint64_t size = rest * file.percent / 100 + (&file == &kSampleFiles[0] ? left_over : 0);
    std::string path = file.path;
    // Another game keeps the same amount of data but has no bank of this game at the top level.
    if (!game.with_bank && path == "kvr_common.bnk") path = "sound\\other_common.bnk";
    // The name is left empty because AddFile sets it to the path's last part.
    AddFile(tree, path, size > 0 ? DiscGeneratedFile("", size, Fnv1a(path)) : DiscFile("", ""));
  }
  return tree;
}

std::string WriteTreeToFolder(const std::vector<DiscNode>& tree, const std::filesystem::path& folder) {
  std::error_code error;
  // Also creates parent folders; an existing folder is not an error.
  std::filesystem::create_directories(folder, error);
  if (error) return "Could not create " + util::WideToUtf8(folder.wstring()) + ".";
  for (const DiscNode& node : tree) {
    std::filesystem::path target = folder / util::Utf8ToWide(node.name);
    // The first problem stops the walk; files already written stay on disk.
    std::string problem = node.is_directory ? WriteTreeToFolder(node.children, target) : WriteNodeFile(node, target);
    if (!problem.empty()) return problem;
  }
  return {};
}

std::string WriteSampleGameFolder(const SampleGame& game, const std::filesystem::path& folder) {
  std::vector<DiscNode> tree = SampleGameTree(game);
  if (tree.empty()) return "The sample game's size is out of range.";
  return WriteTreeToFolder(tree, folder);
}

std::string WriteSampleGameImage(const SampleGame& game, const std::filesystem::path& image,
                                 uint64_t partition_offset) {
  DiscImageSpec spec;
  spec.root = SampleGameTree(game);
  if (spec.root.empty()) return "The sample game's size is out of range.";
  spec.partition_offset = partition_offset;
  return WriteDiscImage(spec, image).error;
}

}  // namespace testbed
