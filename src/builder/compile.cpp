#include "builder/compile.h"

#include <windows.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "builder/build_plan.h"
#include "builder/compile_text.h"
#include "util/file_system.h"
#include "util/files.h"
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
  std::vector<std::optional<uint64_t>> sizes{};
  uint64_t total_bytes = 0;
  std::atomic<uint64_t> next{0};
  std::atomic<uint64_t> bytes_done{0};
  std::atomic<bool> failed{false};
  std::mutex error_mutex{};
  std::string error{};
  std::vector<uint64_t> part_times{};
  util::FileListing objects{};  // obj as it was before the first part was handed out
  uint64_t pch_time = 0;
  std::filesystem::path obj_dir{};
  std::string flags{};
};

// A new stamp throws every file directly in obj away, so nothing built with other flags or tools stays.
void CheckStamp(const std::filesystem::path& obj_dir, const std::string& stamp) {
  const std::filesystem::path stamp_file = obj_dir / L"flags.txt";
  std::error_code ec;
  if (std::filesystem::exists(stamp_file, ec) && util::ReadFileText(stamp_file) == stamp) return;
  for (const util::FileEntry& entry : util::ListFolder(obj_dir)) {
    if (!entry.is_folder) util::RemoveOne(entry.path);
  }
  util::WriteFileText(stamp_file, stamp);
}

// Objects of parts the translator no longer makes: never linked, only taking space.
void RemoveStaleObjects(const std::filesystem::path& obj_dir, const std::vector<std::filesystem::path>& parts) {
  std::set<std::wstring> current;
  for (const std::filesystem::path& part : parts) current.insert(part.stem().wstring());
  for (const util::FileEntry& entry : util::ListFolder(obj_dir)) {
    const std::filesystem::path& file = entry.path;
    if (file.extension() == L".obj" && !current.contains(file.stem().wstring())) util::RemoveOne(file);
  }
}

bool SharedHeaderUpToDate(const Paths& paths, const std::filesystem::path& pch) {
  std::error_code ec;
  if (!std::filesystem::exists(pch, ec)) return false;
  uint64_t pch_time = util::LastWriteTime(pch);
  return util::LastWriteTime(paths.build_dir / L"generated" / L"default" / L"kvr_pch.h") < pch_time &&
         util::LastWriteTime(paths.sdk_dir / L"sdk.ini") < pch_time;
}

bool BuildSharedHeader(const Paths& paths, const BuildLog& log, const CompileContext& context,
                       const std::filesystem::path& obj_dir, const std::string& flags) {
  const std::filesystem::path pch = obj_dir / L"kvr_pch.hxx.pch";
  if (SharedHeaderUpToDate(paths, pch)) return true;
  log.Line("compiling the shared header");
  util::WriteFileText(obj_dir / L"kvr_pch.hxx", SharedHeaderText(paths.build_dir));
  util::WriteFileText(obj_dir / L"kvr_pch.hxx.cxx", kSharedHeaderSourceText);
  const std::filesystem::path log_path = obj_dir / L"kvr_pch.log";
  std::error_code ignored;
  std::filesystem::remove(log_path, ignored);
  int32_t code = RunClang(context, SharedHeaderArguments(flags, obj_dir), log_path);
  if (code == 0) return true;
  std::filesystem::remove(pch, ignored);
  log.Fail(context.progress.cancel ? "Cancelled."
                                   : util::Format("Compiling failed (code %d); see %s", code, Utf8(log_path).c_str()));
  return false;
}

ObjectState StateOf(const CompileJob& job, const std::filesystem::path& object) {
  ObjectState state;
  if (std::optional<util::FileFacts> facts = util::FindListed(job.objects, object)) {
    state.exists = true;
    state.size = facts->size;
    state.time = facts->time;
  }
  return state;
}

// Compiles one part. False when it failed; the failure is recorded for the stage.
bool CompilePart(CompileJob& job, const std::filesystem::path& part, const std::filesystem::path& object) {
  std::filesystem::path log_path = object;
  log_path.replace_extension(L".log");
  std::error_code ignored;
  // Only a failed compile leaves a log behind; this compile's output must not follow its text.
  if (util::FindListed(job.objects, log_path)) DeleteFileW(log_path.c_str());
  int32_t code = RunClang(job.context, PartArguments(job.flags, job.obj_dir, part, object), log_path);
  if (code == 0) {
    DeleteFileW(log_path.c_str());
    std::filesystem::path rsp = log_path;
    DeleteFileW(rsp.replace_extension(L".rsp").c_str());
    return true;
  }
  std::filesystem::remove(object, ignored);
  if (!job.context.progress.cancel) {
    std::lock_guard<std::mutex> lock(job.error_mutex);
    job.error = util::Format("Compiling %s failed (code %d); see %s", Utf8(part.filename()).c_str(), code,
                             Utf8(log_path).c_str());
    job.failed = true;
  }
  return false;
}

void CompileWorker(CompileJob& job) {
  Progress& progress = job.context.progress;
  for (;;) {
    uint64_t i = job.next++;
    if (i >= job.order.size() || job.failed || progress.cancel) return;
    size_t index = job.order[i];
    const std::filesystem::path& part = job.parts[index];
    std::filesystem::path object = job.obj_dir / part.filename();
    object.replace_extension(L".obj");
    if (!ObjectUpToDate(StateOf(job, object), job.part_times[index], job.pch_time) && !CompilePart(job, part, object)) {
      return;
    }
    uint64_t done = job.bytes_done += job.sizes[index].value_or(0);
    int count = ++progress.parts_done;
    progress.stage_fraction =
        job.total_bytes == 0 ? 1.0f : static_cast<float>(static_cast<double>(done) / static_cast<double>(job.total_bytes));
    job.log.Line(util::Format("compiled %s (%d/%d)", Utf8(part.filename()).c_str(), count,
                              static_cast<int>(job.parts.size())));
  }
}

}  // namespace

int32_t RunClang(const CompileContext& context, const std::string& arguments, const std::filesystem::path& log_path) {
  std::filesystem::path rsp = log_path;
  rsp.replace_extension(L".rsp");
  util::WriteFileText(rsp, arguments);
  std::wstring command = util::Quote(context.tools.clang_path.wstring()) + L" @" + util::Quote(rsp.wstring());
  return util::RunProcess(command, context.environment.data(), log_path, BELOW_NORMAL_PRIORITY_CLASS,
                          &context.progress.cancel);
}

bool CompileParts(const Paths& paths, const BuildLog& log, const CompileContext& context,
                  const std::vector<std::filesystem::path>& parts, int jobs) {
  log.SetStage(2);
  CompileJob job{log, context, parts};
  job.obj_dir = paths.build_dir / L"obj";
  std::error_code ignored;
  std::filesystem::create_directories(job.obj_dir, ignored);
  job.flags = CompileFlags(paths.build_dir, paths.sdk_dir);
  CheckStamp(job.obj_dir, CompileStamp(job.flags, context.tools.clang_version, context.tools.tools_version));
  RemoveStaleObjects(job.obj_dir, parts);
  if (!BuildSharedHeader(paths, log, context, job.obj_dir, job.flags)) return false;

  job.pch_time = util::LastWriteTime(job.obj_dir / L"kvr_pch.hxx.pch");
  context.progress.parts_total = static_cast<int>(parts.size());
  std::vector<std::thread> workers(static_cast<size_t>(CompileWorkers(jobs, parts.size())));
  log.Line(util::Format("compiling %d parts, %d at a time", static_cast<int>(parts.size()),
                        static_cast<int>(workers.size())));
  util::FolderListings sources;
  for (const std::filesystem::path& part : parts) {
    std::optional<util::FileFacts> facts = util::FactsOf(sources, part);
    job.sizes.push_back(facts ? std::optional<uint64_t>(facts->size) : std::nullopt);
    job.part_times.push_back(facts ? facts->time : 0);
    job.total_bytes += job.sizes.back().value_or(0);
  }
  job.objects = util::ListFiles(job.obj_dir);
  job.order = CompileOrder(job.sizes);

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

  if (context.progress.cancel) {
    log.Fail("Cancelled (finished parts are kept; building again continues).");
    return false;
  }
  if (!all_started) {
    log.Fail(util::kThreadStartFailed);
    return false;
  }
  if (job.failed) {
    log.Fail(job.error);
    return false;
  }
  return true;
}

}  // namespace builder
