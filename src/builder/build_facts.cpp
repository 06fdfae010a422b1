#include "builder/build_facts.h"

#include <windows.h>

#include <sstream>
#include <vector>

#include "gamecopy/sha1.h"
#include "util/file_system.h"
#include "util/files.h"
#include "util/text.h"

namespace builder {
namespace {

std::wstring Key(const std::wstring& text) {
  return util::AsciiLower(text);
}

std::wstring ObjectKey(const std::filesystem::path& object) {
  return Key(object.filename().wstring());
}

bool IsDigest(const std::string& text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
  return fields;
}

std::string DigestLine(const std::wstring& path, const BuildFacts::Digest& digest) {
  return "d\t" + util::StampText(digest.stamp) + "\t" + digest.digest + "\t" + util::WideToUtf8(path) + "\n";
}

std::string ObjectLine(const std::wstring& name, const MadeFrom& made) {
  return "o\t" + util::WideToUtf8(name) + "\t" + made.source + "\t" + made.context + "\t" +
         util::StampText(made.object) + "\n";
}

// One line of the record; a line of any other shape (torn, or from another version) is passed over.
void ApplyLine(BuildFacts& facts, const std::string& line) {
  std::vector<std::string> f = Fields(line);
  if (f.size() == 4 && f[0] == "d" && IsDigest(f[2]) && !f[3].empty()) {
    if (std::optional<util::FileStamp> stamp = util::ParseStamp(f[1])) {
      facts.digests[Key(util::Utf8ToWide(f[3]))] = {*stamp, f[2]};
    }
  } else if (f.size() == 5 && f[0] == "o" && !f[1].empty() && IsDigest(f[2]) && IsDigest(f[3])) {
    if (std::optional<util::FileStamp> stamp = util::ParseStamp(f[4])) {
      facts.objects[Key(util::Utf8ToWide(f[1]))] = {f[2], f[3], *stamp};
    }
  } else if (f.size() == 2 && f[0] == "x") {
    facts.objects.erase(Key(util::Utf8ToWide(f[1])));
  }
}

// The whole record without old lines.
std::string FactsText(const BuildFacts& facts) {
  std::string text;
  for (const auto& [path, digest] : facts.digests) text += DigestLine(path, digest);
  for (const auto& [name, made] : facts.objects) text += ObjectLine(name, made);
  return text;
}

// Lines go out with the next object's line, or once enough have gathered: a digest lost to a crash
// only costs one more read of its file, while thousands of small writes cost real time.
void Append(BuildFacts& facts, const std::string& line, bool now = true) {
  facts.pending += line;
  if (!now && facts.pending.size() < 64 * 1024) return;
  if (facts.out) facts.out->Append(facts.pending);
  facts.pending.clear();
}

}  // namespace

bool ObjectKept(const std::optional<MadeFrom>& recorded, const std::string& source_digest,
                const std::string& context_digest, const std::optional<util::FileStamp>& object) {
  if (!recorded || !object || object->size == 0 || source_digest.empty() || context_digest.empty()) return false;
  return recorded->source == source_digest && recorded->context == context_digest && recorded->object == *object;
}

void OpenFacts(BuildFacts& facts, const std::filesystem::path& file) {
  std::lock_guard<std::mutex> lock(facts.mutex);
  facts.file = file;
  facts.digests.clear();
  facts.objects.clear();
  facts.used.clear();
  facts.pending.clear();
  facts.out.reset();
  std::string text = util::ReadFileText(file);
  // Only whole lines count: the tail after the last line end is what a crash tore off.
  for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    ApplyLine(facts, text.substr(start, end - start));
  }
  bool rewritten = util::WriteFileAtomic(file, FactsText(facts)).ok;
  facts.out = std::make_unique<util::AppendFile>(file);
  // Where the old file stayed, a torn tail must not run into the first new line.
  if (!rewritten) Append(facts, "\n");
}

void KeepOnlyUsed(BuildFacts& facts) {
  std::lock_guard<std::mutex> lock(facts.mutex);
  std::erase_if(facts.digests, [&](const auto& entry) { return !facts.used.contains(entry.first); });
  std::string text = FactsText(facts);
  facts.pending.clear();
  facts.out.reset();  // the file is replaced as a whole
  bool rewritten = util::WriteFileAtomic(facts.file, text).ok;
  facts.out = std::make_unique<util::AppendFile>(facts.file);
  if (!rewritten) Append(facts, "\n");
}

std::string FileDigest(BuildFacts& facts, const std::filesystem::path& path,
                       const std::optional<util::FileStamp>& listed) {
  const std::wstring key = Key(path.wstring());
  auto recorded = [&](const util::FileStamp& stamp) -> std::string {
    std::lock_guard<std::mutex> lock(facts.mutex);
    facts.used.insert(key);
    auto found = facts.digests.find(key);
    return found != facts.digests.end() && found->second.stamp == stamp ? found->second.digest : std::string();
  };
  if (listed) {
    if (std::string digest = recorded(*listed); !digest.empty()) return digest;
  }
  HANDLE file = CreateFileW(util::LongPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  // With a listed stamp the file is asked once, after it was read; each question is a round trip.
  std::optional<util::FileStamp> before = listed ? listed : util::StampOfHandle(file);
  std::string digest = !listed && before ? recorded(*before) : std::string();
  if (!digest.empty()) {
    CloseHandle(file);
    return digest;
  }
  digest = before ? gamecopy::Sha256OfOpenFile(file, before->size) : std::string();
  std::optional<util::FileStamp> after = util::StampOfHandle(file);
  CloseHandle(file);
  // A file that changed after it was listed, or while it was read (it grew, shrank or was written),
  // is not vouched for: its bytes must never be recorded under the stamp of others. (A listing may
  // give other ids than the open file on some file systems, so only size and time are compared.)
  if (digest.empty() || !after || after->size != before->size || after->time != before->time) return {};
  std::lock_guard<std::mutex> lock(facts.mutex);
  facts.digests[key] = {*before, digest};
  Append(facts, DigestLine(path.wstring(), facts.digests[key]), false);
  return digest;
}

std::optional<MadeFrom> FindMadeFrom(BuildFacts& facts, const std::filesystem::path& object) {
  std::lock_guard<std::mutex> lock(facts.mutex);
  auto found = facts.objects.find(ObjectKey(object));
  if (found == facts.objects.end()) return std::nullopt;
  return found->second;
}

void RecordMadeFrom(BuildFacts& facts, const std::filesystem::path& object, const std::string& source_digest,
                    const std::string& context_digest) {
  if (source_digest.empty() || context_digest.empty() || FileDigest(facts, object).empty()) return;
  std::lock_guard<std::mutex> lock(facts.mutex);
  auto digest = facts.digests.find(Key(object.wstring()));
  if (digest == facts.digests.end()) return;
  MadeFrom made{source_digest, context_digest, digest->second.stamp};
  facts.objects[ObjectKey(object)] = made;
  Append(facts, ObjectLine(object.filename().wstring(), made));
}

void FlushFacts(BuildFacts& facts) {
  std::lock_guard<std::mutex> lock(facts.mutex);
  Append(facts, "");
}

void ForgetObject(BuildFacts& facts, const std::filesystem::path& object) {
  std::lock_guard<std::mutex> lock(facts.mutex);
  if (facts.objects.erase(ObjectKey(object)) == 0) return;
  Append(facts, "x\t" + util::WideToUtf8(object.filename().wstring()) + "\n");
}

}  // namespace builder
