#pragma once

// The sample game: a deterministic stand-in for the player's copy of the game, the same bytes on
// every run, written as a folder (an extracted disc) or as a disc image.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/disc_image_writer.h"

namespace testbed {

constexpr uint64_t kSampleXexSize = 16 * 1024;
constexpr uint64_t kSampleGameMinSize = 64 * 1024;
constexpr uint64_t kSampleGameMaxSize = 12ull << 30;  // keeps every file below 4 GiB

struct SampleGame {
  // Bytes of all files together, Default.xex included: kilobytes for tests, gigabytes for
  // benchmarks (kSampleGameMinSize .. kSampleGameMaxSize).
  uint64_t data_size = 256 * 1024;
  int xex_version = 0;     // 0: the version the sample setup package accepts; others: other versions
  bool with_bank = true;   // false: no kvr_common.bnk, so the copy is another game
};

// The bytes of the sample's Default.xex for a version, and their SHA-1 digest.
std::string SampleXex(int xex_version);
std::string SampleXexSha1(int xex_version = 0);

// The sample's files and folders; empty when `data_size` is out of range.
std::vector<DiscNode> SampleGameTree(const SampleGame& game);

// Writes a tree as plain files and folders below `folder`. Returns an error sentence or empty.
std::string WriteTreeToFolder(const std::vector<DiscNode>& tree, const std::filesystem::path& folder);

// The sample as an extracted disc (a folder) or as a disc image. Return an error sentence or empty.
std::string WriteSampleGameFolder(const SampleGame& game, const std::filesystem::path& folder);
std::string WriteSampleGameImage(const SampleGame& game, const std::filesystem::path& image,
                                 uint64_t partition_offset = 0);

}  // namespace testbed
