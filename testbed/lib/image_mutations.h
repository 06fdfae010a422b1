#pragma once

// Damaged and hostile variants of a small healthy disc image, drawn from a seeded random source, for
// the robustness test and the fuzz program: flipped bytes in the descriptor or the folder tables, a
// truncated file, a hostile name, folder records pointing back at tables already read (their own
// folder's, an ancestor's, a sibling's, overlapping ones) and file records pointing anywhere.

#include <cstdint>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace testbed {

// The healthy image every mutation starts from, and where its parts lie.
struct MutationBase {
  std::string bytes;
  uint64_t descriptor = 0;  // offset of the volume descriptor
  struct Table {
    uint64_t offset = 0;
    uint64_t size = 0;
    std::string folder;  // "" for the root
  };
  std::vector<Table> tables;  // the root's first
  struct RecordAt {
    std::string path;
    uint64_t offset = 0;   // of the record
    bool is_directory = false;
  };
  std::vector<RecordAt> records;
  std::string error;  // empty when the base was made
};

// Writes the healthy image to `scratch` (which it leaves behind) and reads it back.
MutationBase MakeMutationBase(const std::filesystem::path& scratch);

enum MutationKind {
  kMutateDescriptor,
  kMutateTableBytes,
  kMutateTruncate,
  kMutateHostileName,
  kMutateTablePointer,
  kMutateFilePointer,
  kMutationKinds
};

struct MutatedImage {
  MutationKind kind = kMutateDescriptor;
  std::string what;  // the mutation, for a report
  std::string error;  // empty when the image was written
};

// Writes to `image` a mutation of `kind` drawn from `random`.
MutatedImage WriteMutatedImage(const MutationBase& base, MutationKind kind, std::mt19937& random,
                               const std::filesystem::path& image);

// Everything below `folder` except `destination` and what lies inside it.
std::set<std::filesystem::path> EverythingOutside(const std::filesystem::path& folder,
                                                  const std::filesystem::path& destination);

}  // namespace testbed
