#pragma once

// Damaged and hostile variants of healthy disc images, drawn from a seeded random source, for the
// robustness test and the fuzz program: flipped bytes in the descriptor or the folder tables, a
// truncated file, a hostile name, names that are one file on Windows, folder records pointing back
// at tables already read (their own folder's, an ancestor's, a sibling's, overlapping ones) and file
// records pointing anywhere. The healthy images are a small tree, a deep one of long names, and a
// wide one of more than 100,000 entries.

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

enum MutationBaseKind {
  kBaseSmall,  // ten entries, a few files with data
  kBaseDeep,   // sixteen folders of 200-byte names, files of up to 255-byte names at every level
  kBaseWide,   // 100,502 entries: two folders over 100,500 empty files named like logs, which an
               // extraction leaves out
  kMutationBaseKinds
};

// Writes the healthy image of `kind` to `scratch` (which it leaves behind) and reads it back.
MutationBase MakeMutationBase(const std::filesystem::path& scratch, MutationBaseKind kind = kBaseSmall);

enum MutationKind {
  kMutateDescriptor,
  kMutateTableBytes,
  kMutateTruncate,
  kMutateHostileName,
  kMutateTablePointer,
  kMutateFilePointer,
  kMutateCollidingNames,
  kMutationKinds
};

// True for the kinds that write an image of their own, whatever the base, which a reader must refuse.
bool IsRefusedKind(MutationKind kind);

struct MutatedImage {
  MutationKind kind = kMutateDescriptor;
  std::string what;  // the mutation, for a report
  std::string error;  // empty when the image was written
};

// Writes to `image` a mutation of `kind` drawn from `random`.
MutatedImage WriteMutatedImage(const MutationBase& base, MutationKind kind, std::mt19937& random,
                               const std::filesystem::path& image);

// True for a sentence the reader gives when it refuses an image.
bool IsOpenFailure(const std::string& message);

// True for a sentence the extractor gives when it stops an extraction that was not cancelled.
bool IsExtractFailure(const std::string& message);

// Everything below `folder` except `destination` and what lies inside it.
std::set<std::filesystem::path> EverythingOutside(const std::filesystem::path& folder,
                                                  const std::filesystem::path& destination);

}  // namespace testbed
