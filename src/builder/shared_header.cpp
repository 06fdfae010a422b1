#include "builder/shared_header.h"

#include <windows.h>

#include <algorithm>
#include <map>
#include <optional>

#include "builder/compile_text.h"
#include "gamecopy/sha1.h"
#include "util/file_system.h"
#include "util/files.h"
#include "util/text.h"

namespace builder {
namespace {

// The record stands while the compiler facts, the .pch and every input are exactly as recorded.
bool HeaderCurrent(const std::optional<HeaderRecord>& record, const std::string& compiler_digest,
                   const std::filesystem::path& pch) {
  if (!record || record->compiler != compiler_digest || util::ReadStamp(pch) != record->pch) return false;
  return std::all_of(record->inputs.begin(), record->inputs.end(),
                     [](const auto& input) { return util::ReadStamp(input.first) == input.second; });
}

// The digest of the contents of the header's inputs, by path; empty when any cannot be read.
std::string InputsDigest(BuildFacts& facts, const HeaderRecord& record) {
  std::vector<std::pair<std::wstring, std::string>> digests;
  for (const auto& [path, stamp] : record.inputs) {
    std::string digest = FileDigest(facts, path, stamp);
    if (digest.empty()) return {};
    digests.emplace_back(util::AsciiLower(path.wstring()), digest);
  }
  std::sort(digests.begin(), digests.end());
  std::string text;
  for (const auto& [path, digest] : digests) text += util::WideToUtf8(path) + "\t" + digest + "\n";
  return gamecopy::Sha256OfText(text);
}

// What the finished compile read, from its dependency file; none when that is missing or names a
// file that cannot be read now.
std::optional<HeaderRecord> RecordOfCompile(const std::filesystem::path& obj_dir, const std::string& compiler_digest) {
  HeaderRecord record{compiler_digest, {}, {}};
  std::optional<util::FileStamp> pch = util::ReadStamp(obj_dir / L"kvr_pch.hxx.pch");
  if (!pch) return std::nullopt;
  record.pch = *pch;
  for (const std::string& input : DependencyFileInputs(util::ReadFileText(obj_dir / L"kvr_pch.d"))) {
    std::error_code ignored;
    std::filesystem::path path = std::filesystem::absolute(util::Utf8ToWide(input), ignored).make_preferred();
    std::optional<util::FileStamp> stamp = util::ReadStamp(path);
    if (!stamp) return std::nullopt;
    record.inputs.emplace_back(path, *stamp);
  }
  if (record.inputs.empty()) return std::nullopt;
  return record;
}

// The stamps, before the compile, of the files it is known to read: the header's own files and the
// inputs of the last compile. A file the compile read after it changed would be recorded with its new
// stamp while the header holds its old bytes.
std::map<std::wstring, std::optional<util::FileStamp>> KnownInputs(const Paths& paths,
                                                                    const std::filesystem::path& obj_dir,
                                                                    const std::optional<HeaderRecord>& last) {
  std::vector<std::filesystem::path> files = {paths.build_dir / L"generated" / L"default" / L"kvr_pch.h",
                                              obj_dir / L"kvr_pch.hxx", obj_dir / L"kvr_pch.hxx.cxx"};
  if (last) {
    for (const auto& input : last->inputs) files.push_back(input.first);
  }
  std::map<std::wstring, std::optional<util::FileStamp>> stamps;
  for (const std::filesystem::path& file : files) stamps[util::AsciiLower(file.wstring())] = util::ReadStamp(file);
  return stamps;
}

uint64_t Now() {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  return (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

// A file known before the compile changed when its stamp did; a file the compile read for the first
// time changed when it was written while the compile ran. Either way the header may hold other bytes
// than the file has now. (A clock that jumps can hide the second kind; the price of a false alarm is
// one more header compile.)
bool ChangedWhileCompiling(const HeaderRecord& record,
                           const std::map<std::wstring, std::optional<util::FileStamp>>& before, uint64_t start,
                           uint64_t end) {
  return std::any_of(record.inputs.begin(), record.inputs.end(), [&](const auto& input) {
    auto known = before.find(util::AsciiLower(input.first.wstring()));
    if (known != before.end()) return known->second != input.second;
    return input.second.time >= start && input.second.time <= end;
  });
}

bool BuildSharedHeader(const BuildLog& log, const CompileContext& context, const std::filesystem::path& obj_dir,
                       const std::string& flags) {
  log.Line("compiling the shared header");
  const std::filesystem::path log_path = obj_dir / L"kvr_pch.log";
  util::RemoveOne(log_path);
  util::RemoveOne(obj_dir / L"kvr_pch.d");
  int32_t code = RunClang(context, SharedHeaderArguments(flags, obj_dir), log_path);
  if (code == 0) return true;
  util::RemoveOne(obj_dir / L"kvr_pch.hxx.pch");
  log.Fail(context.progress.cancel ? "Cancelled." : ClangFailedText(code, log_path, "Compiling"));
  return false;
}

}  // namespace

bool PrepareSharedHeader(const Paths& paths, const BuildLog& log, const CompileContext& context,
                         const std::filesystem::path& obj_dir, const std::string& flags,
                         const std::string& compiler_digest, std::string& header_digest) {
  const std::filesystem::path record_file = obj_dir / L"kvr_pch.facts";
  std::optional<HeaderRecord> record = ParseHeaderRecord(util::ReadFileText(record_file));
  if (!HeaderCurrent(record, compiler_digest, obj_dir / L"kvr_pch.hxx.pch")) {
    // No record may outlive the header it describes, whatever happens to the compile.
    util::RemoveOne(record_file);
    util::WriteFileText(obj_dir / L"kvr_pch.hxx", SharedHeaderText(paths.build_dir));
    util::WriteFileText(obj_dir / L"kvr_pch.hxx.cxx", kSharedHeaderSourceText);
    std::map<std::wstring, std::optional<util::FileStamp>> before = KnownInputs(paths, obj_dir, record);
    uint64_t start = Now();
    if (!BuildSharedHeader(log, context, obj_dir, flags)) return false;
    record = RecordOfCompile(obj_dir, compiler_digest);
    if (record && ChangedWhileCompiling(*record, before, start, Now())) {
      log.Line("a file the shared header reads changed while it compiled; it is compiled again next time");
      record.reset();
    }
    if (record) util::WriteFileAtomic(record_file, HeaderRecordText(*record));
  }
  header_digest = record ? InputsDigest(context.facts, *record) : std::string();
  return true;
}

}  // namespace builder
