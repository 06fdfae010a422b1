#include "builder/compile.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "builder/build_plan.h"
#include "builder/compile_text.h"
#include "builder/shared_header.h"
#include "gamecopy/sha1.h"
#include "util/file_system.h"
#include "util/files.h"
#include "util/log.h"
#include "util/process.h"
#include "util/text.h"
#include "util/thread.h"

namespace builder {
namespace {

std::string Utf8(const std::filesystem::path& path) {
  return util::WideToUtf8(path.wstring());
}

// What the compile workers share.
struct CompileJob {
  const BuildLog& log;
  const CompileContext& context;
  const std::vector<std::filesystem::path>& parts;
  std::vector<size_t> order{};
  std::vector<std::optional<util::FileStamp>> sources{};
  uint64_t total_bytes = 0;
  std::atomic<uint64_t> next{0};
  std::atomic<uint64_t> bytes_done{0};
  std::atomic<bool> failed{false};
  std::mutex error_mutex{};
  std::string error{};
  util::StampListing objects{};  // obj as it was before the first part was handed out
  std::string context_digest{};  // empty when the shared header's inputs are unknown: all compile
  std::filesystem::path obj_dir{};
  std::string flags{};
};

// A new stamp throws every file directly in obj away, so nothing built with other flags or tools
// stays. The old stamp goes first, so a clean-up cut short is done again next time; a file that
// cannot be deleted ends the stage, and the new stamp is never written over it.
bool CheckStamp(const BuildLog& log, const std::filesystem::path& obj_dir, const std::string& stamp) {
  const std::filesystem::path stamp_file = obj_dir / L"flags.txt";
  std::error_code ec;
  if (std::filesystem::exists(stamp_file, ec) && util::ReadFileText(stamp_file) == stamp) return true;
  std::vector<util::FileEntry> entries = util::ListFolder(obj_dir);
  std::stable_partition(entries.begin(), entries.end(),
                        [](const util::FileEntry& entry) { return _wcsicmp(entry.path.filename().c_str(), L"flags.txt") == 0; });
  for (const util::FileEntry& entry : entries) {
    if (entry.is_folder) continue;
    util::FsResult removed = util::RemoveOne(entry.path);
    if (!removed.ok) {
      log.Fail(NotDeletedText(removed.message));
      return false;
    }
  }
  util::WriteFileText(stamp_file, stamp);
  return true;
}

// Objects of parts the translator no longer makes: never linked, only taking space.
void RemoveStaleObjects(BuildFacts& facts, const std::filesystem::path& obj_dir,
                        const std::vector<std::filesystem::path>& parts) {
  std::set<std::wstring> current;
  for (const std::filesystem::path& part : parts) current.insert(part.stem().wstring());
  for (const util::FileEntry& entry : util::ListFolder(obj_dir)) {
    const std::filesystem::path& file = entry.path;
    if (file.extension() != L".obj" || current.contains(file.stem().wstring())) continue;
    ForgetObject(facts, file);
    util::RemoveOne(file);
  }
}

// Empty when clang++.exe cannot be looked at: then nothing is kept and nothing is recorded.
std::string CompilerDigest(const CompileContext& context, const std::string& flags) {
  std::optional<util::FileStamp> clang = util::ReadStamp(context.tools.clang_path);
  if (!clang) return {};
  std::string program = std::to_string(clang->size) + " " + std::to_string(clang->time);
  return gamecopy::Sha256OfText(CompilerFactsText(flags, context.tools.clang_version, program,
                                                  context.tools.tools_version,
                                                  ToolVariables(context.environment, kCompileVariables)));
}

// Compiles one part and records what its object was made from. False when it failed; the failure
// is recorded for the stage.
bool CompilePart(CompileJob& job, const std::filesystem::path& part, const std::string& source_digest,
                 const std::filesystem::path& object) {
  std::filesystem::path log_path = object;
  log_path.replace_extension(L".log");
  // Only a failed compile leaves a log behind; this compile's output must not follow its text.
  if (util::FindStamp(job.objects, log_path)) DeleteFileW(log_path.c_str());
  int32_t code = RunClang(job.context, PartArguments(job.flags, job.obj_dir, part, object), log_path);
  if (code == 0) {
    RecordMadeFrom(job.context.facts, object, source_digest, job.context_digest);
    DeleteFileW(log_path.c_str());
    std::filesystem::path rsp = log_path;
    DeleteFileW(rsp.replace_extension(L".rsp").c_str());
    return true;
  }
  util::RemoveOne(object);
  if (!job.context.progress.cancel) {
    std::lock_guard<std::mutex> lock(job.error_mutex);
    job.error = ClangFailedText(code, log_path, "Compiling " + Utf8(part.filename()));
    job.failed = true;
  }
  return false;
}

// Compiles the part unless its object was made from exactly the present facts. False when it failed.
bool BringUpToDate(CompileJob& job, size_t index) {
  const std::filesystem::path& part = job.parts[index];
  std::filesystem::path object = job.obj_dir / part.filename();
  object.replace_extension(L".obj");
  std::string source_digest = FileDigest(job.context.facts, part, job.sources[index]);
  std::optional<MadeFrom> made = FindMadeFrom(job.context.facts, object);
  std::optional<util::FileStamp> stamp = util::FindStamp(job.objects, object);
  // Some file systems (FAT, and maybe ReFS with its longer ids) give a listing other ids than an
  // open file, which is what the record holds, and a listing leaves out what it cannot describe:
  // only then is the object itself asked.
  if (made && (!stamp || (made->object.size == stamp->size && made->object.time == stamp->time &&
                          !(made->object.id == stamp->id)))) {
    stamp = util::ReadStamp(object);
  }
  if (ObjectKept(made, source_digest, job.context_digest, stamp)) return true;
  return CompilePart(job, part, source_digest, object);
}

void CompileWorker(CompileJob& job) {
  Progress& progress = job.context.progress;
  for (;;) {
    uint64_t i = job.next++;
    if (i >= job.order.size() || job.failed || progress.cancel) return;
    size_t index = job.order[i];
    if (!BringUpToDate(job, index)) return;
    uint64_t size = job.sources[index] ? job.sources[index]->size : 0;
    uint64_t done = job.bytes_done += size;
    int count = ++progress.parts_done;
    progress.stage_fraction =
        job.total_bytes == 0 ? 1.0f : static_cast<float>(static_cast<double>(done) / static_cast<double>(job.total_bytes));
    job.log.Line(util::Format("compiled %s (%d/%d)", Utf8(job.parts[index].filename()).c_str(), count,
                              static_cast<int>(job.parts.size())));
  }
}

// The parts' stamps from one listing of each folder they lie in, and their sizes in handing-out order.
void ReadSources(CompileJob& job) {
  util::StampListings listings;
  std::vector<std::optional<uint64_t>> sizes;
  for (const std::filesystem::path& part : job.parts) {
    job.sources.push_back(util::ListedStamp(listings, part));
    sizes.push_back(job.sources.back() ? std::optional<uint64_t>(job.sources.back()->size) : std::nullopt);
    job.total_bytes += sizes.back().value_or(0);
  }
  job.order = CompileOrder(sizes);
}

// Replaces the response file; on failure no part of the arguments counts as written.
util::FsResult WriteResponseFile(const std::filesystem::path& rsp, const std::string& arguments) {
  HANDLE file = CreateFileW(util::LongPath(rsp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
  DWORD error = file == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
  if (file != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    if (!WriteFile(file, arguments.data(), static_cast<DWORD>(arguments.size()), &written, nullptr)) {
      error = GetLastError();
    } else if (written != arguments.size()) {
      error = ERROR_DISK_FULL;
    }
    CloseHandle(file);
  }
  if (error == ERROR_SUCCESS) return {};
  return {false, error, Utf8(rsp) + ": " + util::ErrorText(error)};
}

}  // namespace

std::string ClangFailedText(int32_t code, const std::filesystem::path& log_path, const std::string& what) {
  if (code != kResponseFileNotWritten) {
    return util::Format("%s failed (code %d); see %s", what.c_str(), code, Utf8(log_path).c_str());
  }
  std::filesystem::path rsp = log_path;
  return "Could not write the response file " + Utf8(rsp.replace_extension(L".rsp")) + ".";
}

std::string NotDeletedText(const std::string& message) {
  return "Could not delete an old build file (" + message + "); close the program that is using it, then build again.";
}

int32_t RunClang(const CompileContext& context, const std::string& arguments, const std::filesystem::path& log_path) {
  std::filesystem::path rsp = log_path;
  rsp.replace_extension(L".rsp");
  if (util::FsResult written = WriteResponseFile(rsp, arguments); !written.ok) {
    util::LogLine("could not write the response file " + written.message);
    return kResponseFileNotWritten;
  }
  std::wstring command = util::Quote(context.tools.clang_path.wstring()) + L" @" + util::Quote(rsp.wstring());
  return util::RunProcess(command, context.environment.data(), log_path, BELOW_NORMAL_PRIORITY_CLASS,
                          &context.progress.cancel);
}

bool CompileParts(const Paths& paths, const BuildLog& log, const CompileContext& context,
                  const std::vector<std::filesystem::path>& parts, int jobs) {
  log.SetStage(2);
  CompileJob job{log, context, parts};
  job.obj_dir = paths.build_dir / L"obj";
  util::MakeFolders(job.obj_dir);
  job.flags = CompileFlags(paths.build_dir, paths.sdk_dir);
  if (!CheckStamp(log, job.obj_dir, CompileStamp(job.flags, context.tools.clang_version, context.tools.tools_version))) {
    return false;
  }
  OpenFacts(context.facts, job.obj_dir / L"facts.txt");
  RemoveStaleObjects(context.facts, job.obj_dir, parts);
  const std::string compiler_digest = CompilerDigest(context, job.flags);
  std::string header_digest;
  if (!PrepareSharedHeader(paths, log, context, job.obj_dir, job.flags, compiler_digest, header_digest)) return false;
  if (!compiler_digest.empty() && !header_digest.empty()) {
    job.context_digest = gamecopy::Sha256OfText(compiler_digest + "\n" + header_digest + "\n");
  }

  context.progress.parts_total = static_cast<int>(parts.size());
  std::vector<std::thread> workers(static_cast<size_t>(CompileWorkers(jobs, parts.size())));
  log.Line(util::Format("compiling %d parts, %d at a time", static_cast<int>(parts.size()),
                        static_cast<int>(workers.size())));
  ReadSources(job);
  job.objects = util::ListStamps(job.obj_dir);

  bool all_started = true;
  for (std::thread& worker : workers) {
    if (util::StartThread(worker, [&job] { CompileWorker(job); })) continue;
    all_started = false;
    job.failed = true;  // the workers already running stop after their part
    break;
  }
  for (std::thread& worker : workers) {
    if (worker.joinable()) worker.join();
  }
  FlushFacts(context.facts);

  if (context.progress.cancel) {
    log.Fail("Cancelled (finished parts are kept; building again continues).");
    return false;
  }
  if (!all_started) {
    log.Fail(util::kThreadStartFailed);
    return false;
  }
  if (job.failed) {
    // Clang may have refused the header for a file that changed under it: it is built again next time.
    util::RemoveOne(job.obj_dir / L"kvr_pch.facts");
    log.Fail(job.error);
    return false;
  }
  return true;
}

}  // namespace builder
