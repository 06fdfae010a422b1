#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "util/file_stamp.h"
#include "util/log.h"

namespace builder {

// What an object was made from: the digest of its part's source, the digest of everything else the
// compile read (flags, compiler, tools, environment, the shared header's inputs), and the object as
// it was written.
struct MadeFrom {
  std::string source;
  std::string context;
  util::FileStamp object;
  bool operator==(const MadeFrom&) const = default;
};

// An object is kept only when its record says it was made from exactly the present facts and the
// object is still the one that was written then. No record, an unreadable source or a changed object
// compile again: a false "up to date" would ship a broken game.
bool ObjectKept(const std::optional<MadeFrom>& recorded, const std::string& source_digest,
                const std::string& context_digest, const std::optional<util::FileStamp>& object);

// A work folder's memory of file digests and of what each object was made from: obj\facts.txt, an
// append-only record in which the last line about a file wins. It is written whole, without old
// lines, when it is opened, so a line torn by a crash never merges with a later one.
struct BuildFacts {
  struct Digest {
    util::FileStamp stamp;
    std::string digest;
  };

  std::mutex mutex;
  std::filesystem::path file;
  std::unordered_map<std::wstring, Digest> digests;     // by full path in ASCII lower case
  std::unordered_map<std::wstring, MadeFrom> objects;  // by object file name in ASCII lower case
  std::unordered_set<std::wstring> used;               // the digests this build asked for
  std::string pending;                                 // lines not written yet
  std::unique_ptr<util::AppendFile> out;
};

// Loads `file` (a missing or damaged one counts as empty) and opens it for the lines of this build.
void OpenFacts(BuildFacts& facts, const std::filesystem::path& file);

// The file's SHA-256 (64 lower-case hex digits). It is taken from the record while the file's size,
// time and identity equal the recorded ones, else read and recorded. `listed` is the file's stamp
// from a folder listing, when the caller has one. Empty when the file cannot be read.
std::string FileDigest(BuildFacts& facts, const std::filesystem::path& path,
                       const std::optional<util::FileStamp>& listed = std::nullopt);

std::optional<MadeFrom> FindMadeFrom(BuildFacts& facts, const std::filesystem::path& object);

// Records a freshly written object with what it was made from; also records its digest for the link.
// Nothing is recorded when the object cannot be read, so it compiles again next time.
void RecordMadeFrom(BuildFacts& facts, const std::filesystem::path& object, const std::string& source_digest,
                    const std::string& context_digest);

void ForgetObject(BuildFacts& facts, const std::filesystem::path& object);

// Writes the lines that wait for the next object's.
void FlushFacts(BuildFacts& facts);

// Writes the record anew with only the digests this build asked for, so files that are gone (parts
// of an older translation, headers of an older compiler) do not pile up. Called once a build has
// looked at every file it reads.
void KeepOnlyUsed(BuildFacts& facts);

}  // namespace builder
