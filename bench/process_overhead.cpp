// What the compile stage adds to each compiler run: tiny parts through the product's compile stage on
// one worker, against starting the same compiler runs one after another with nothing but CreateProcess
// and a wait. Then the same runs started with one of the stage's costs added at a time, straight
// through Win32, show where the difference goes; each part goes through every variant in turn, so a
// change of the machine's load falls on all of them alike.
#include <bit>
#include <optional>

#include "bench_support.h"

namespace {

constexpr int kDefaultParts = 20;
constexpr int kRounds = 3;

// The costs a variant adds to a bare start.
enum Cost : unsigned {
  kNoWindow = 1,        // CREATE_NO_WINDOW
  kDetached = 2,        // DETACHED_PROCESS, which overrides CREATE_NO_WINDOW: no console at all
  kPriority = 4,        // BELOW_NORMAL_PRIORITY_CLASS among the creation flags, and SetPriorityClass
                        // again while suspended
  kKillJob = 8,         // CreateJobObject, SetInformationJobObject, AssignProcessToJobObject while
                        // suspended; after the wait TerminateJobObject and CloseHandle
  kLogFile = 16,        // the log opened for appending, inherited through the handle list, deleted after
  kResponseFile = 32,   // the arguments written to a .rsp, read by the compiler, deleted after
};
constexpr unsigned kAsTheStageDoes = kNoWindow | kPriority | kKillJob | kLogFile | kResponseFile;

struct Variant {
  const char* name;
  unsigned costs;
  int reference;  // the variant whose time is subtracted to give this one's cost; -1 for none
  bool product = false;  // the product's RunClang call with the two deletes a compiled part makes
};

const Variant kVariants[] = {
    {"bare start", 0, -1},
    {"+ CREATE_NO_WINDOW", kNoWindow, 0},
    {"+ DETACHED_PROCESS as well", kNoWindow | kDetached, 1},
    {"+ below-normal class, set again", kPriority, 0},
    {"+ kill job", kKillJob, 0},
    {"+ log file through the handle list", kLogFile, 0},
    {"+ .rsp written, read and deleted", kResponseFile, 0},
    {"all of these but DETACHED_PROCESS", kAsTheStageDoes, 0},
    {"RunClang and the part's deletes", 0, 7, true},
};
constexpr int kVariantCount = static_cast<int>(std::size(kVariants));

// Seconds spent in our own process on each cost's calls, the child's run left out.
struct ParentSide {
  double priority = 0, kill_job = 0, log_file = 0, response_file = 0;
};

// A variant's own folder for its objects, logs and response files, emptied, so that every run makes
// new files as the compile stage does.
std::filesystem::path VariantFolder(const std::filesystem::path& folder, int variant) {
  return folder / (L"variant_" + std::to_wstring(variant));
}

void EmptyVariantFolder(const std::filesystem::path& folder, int variant) {
  std::error_code ignored;
  std::filesystem::remove_all(VariantFolder(folder, variant), ignored);
  std::filesystem::create_directories(VariantFolder(folder, variant), ignored);
}

// Starts the compiler on `arguments` with the variant's costs and waits for it, adding the time of
// the calls each cost makes in our process to `parent`. Returns its exit code, or -1 (the system's
// error printed) when it could not start.
int32_t RunWithCosts(const bench::CompileBench& bench, unsigned costs, const std::string& arguments,
                  const std::filesystem::path& log, const std::filesystem::path& rsp, ParentSide& parent) {
  std::wstring command = util::Quote(bench.tools.clang_path.wstring()) + L" ";
  if (costs & kResponseFile) {
    double start = bench::Seconds();
    bool written = util::WriteFileText(rsp, arguments);
    parent.response_file += bench::Seconds() - start;
    if (!written) return -1;
    command += L"@" + util::Quote(rsp.wstring());
  } else {
    command += util::Utf8ToWide(arguments);
  }
  DWORD flags = CREATE_UNICODE_ENVIRONMENT;
  if (costs & kNoWindow) flags |= CREATE_NO_WINDOW;
  if (costs & kDetached) flags |= DETACHED_PROCESS;
  if (costs & kPriority) flags |= BELOW_NORMAL_PRIORITY_CLASS;
  if (costs & (kPriority | kKillJob)) flags |= CREATE_SUSPENDED;

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(startup.StartupInfo);
  HANDLE output = nullptr;
  std::vector<char> attributes;
  double log_start = bench::Seconds();
  if (costs & kLogFile) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    output = CreateFileW(log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    if (output == INVALID_HANDLE_VALUE) return -1;
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attributes.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
    InitializeProcThreadAttributeList(list, 1, 0, &size);
    UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &output, sizeof(output), nullptr, nullptr);
    startup.StartupInfo.cb = sizeof(startup);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdOutput = output;
    startup.StartupInfo.hStdError = output;
    startup.lpAttributeList = list;
    flags |= EXTENDED_STARTUPINFO_PRESENT;
    parent.log_file += bench::Seconds() - log_start;
  }
  PROCESS_INFORMATION process{};
  BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, output != nullptr, flags,
                                const_cast<wchar_t*>(bench.environment.data()), nullptr, &startup.StartupInfo, &process);
  if (output) {
    log_start = bench::Seconds();
    DeleteProcThreadAttributeList(reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data()));
    CloseHandle(output);
    parent.log_file += bench::Seconds() - log_start;
  }
  if (!started) {
    std::printf("CreateProcessW failed (error %lu)\n", GetLastError());
    return -1;
  }
  if (costs & kPriority) {
    double start = bench::Seconds();
    SetPriorityClass(process.hProcess, BELOW_NORMAL_PRIORITY_CLASS);
    parent.priority += bench::Seconds() - start;
  }
  HANDLE job = nullptr;
  double job_start = bench::Seconds();
  if (costs & kKillJob) {
    job = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits));
    AssignProcessToJobObject(job, process.hProcess);
    parent.kill_job += bench::Seconds() - job_start;
  }
  if (flags & CREATE_SUSPENDED) ResumeThread(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  if (job) {
    job_start = bench::Seconds();
    TerminateJobObject(job, 1);
    CloseHandle(job);
    parent.kill_job += bench::Seconds() - job_start;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  double delete_start = bench::Seconds();
  if (costs & kLogFile) DeleteFileW(log.c_str());
  double rsp_start = bench::Seconds();
  if (costs & kResponseFile) DeleteFileW(rsp.c_str());
  parent.log_file += rsp_start - delete_start;
  parent.response_file += bench::Seconds() - rsp_start;
  return static_cast<int32_t>(code);
}

// One part run by one variant into its own folder. Returns its seconds; a failed run is said and run
// once more, and nullopt when that fails too.
std::optional<double> TimeVariant(bench::CompileBench& bench, const std::filesystem::path& folder, int variant,
                                  const std::string& flags, const std::filesystem::path& part, ParentSide& parent) {
  std::filesystem::path objects = VariantFolder(folder, variant);
  std::filesystem::path object = (objects / part.filename()).replace_extension(L".obj");
  std::filesystem::path log = std::filesystem::path(object).replace_extension(L".log");
  std::filesystem::path rsp = std::filesystem::path(object).replace_extension(L".rsp");
  std::string arguments = builder::PartArguments(flags, bench.ObjDir(), part, object);
  for (int attempt = 0; attempt < 2; ++attempt) {
    double start = bench::Seconds();
    int32_t code = 0;
    if (kVariants[variant].product) {
      code = builder::RunClang(bench.Context(), arguments, log);
      DeleteFileW(log.c_str());
      DeleteFileW(rsp.c_str());
    } else {
      code = RunWithCosts(bench, kVariants[variant].costs, arguments, log, rsp, parent);
    }
    double seconds = bench::Seconds() - start;
    if (code == 0) return seconds;
    std::printf("%s on %s: exit code %d\n", kVariants[variant].name,
                util::WideToUtf8(part.filename().wstring()).c_str(), static_cast<int>(code));
  }
  return std::nullopt;
}

// Every part through every variant, each part starting at another variant. Seconds per run of each
// variant; empty when a run failed. `parent` gets what the one-cost variants spend in our process.
std::vector<double> VariantSecondsPerRun(bench::CompileBench& bench, const std::filesystem::path& folder,
                                         ParentSide& parent) {
  std::string flags = builder::CompileFlags(bench.paths.build_dir, bench.paths.sdk_dir);
  std::vector<double> seconds(kVariantCount, 0.0);
  for (int variant = 0; variant < kVariantCount; ++variant) EmptyVariantFolder(folder, variant);
  for (size_t i = 0; i < bench.parts.size(); ++i) {
    for (int step = 0; step < kVariantCount; ++step) {
      int variant = static_cast<int>((i + static_cast<size_t>(step)) % kVariantCount);
      ParentSide scratch;
      bool one_cost = kVariants[variant].reference == 0 && std::popcount(kVariants[variant].costs) == 1;
      std::optional<double> run = TimeVariant(bench, folder, variant, flags, bench.parts[i], one_cost ? parent : scratch);
      if (!run) return {};
      seconds[static_cast<size_t>(variant)] += *run;
    }
  }
  for (double& total : seconds) total /= static_cast<double>(bench.parts.size());
  return seconds;
}

// Each part's compile started directly, its arguments on the command line. Seconds per run, nullopt
// when a run failed.
std::optional<double> BareSecondsPerRun(bench::CompileBench& bench, const std::filesystem::path& folder) {
  std::string flags = builder::CompileFlags(bench.paths.build_dir, bench.paths.sdk_dir);
  ParentSide unused;
  EmptyVariantFolder(folder, 0);
  double seconds = 0;
  for (const std::filesystem::path& part : bench.parts) {
    std::optional<double> run = TimeVariant(bench, folder, 0, flags, part, unused);
    if (!run) return std::nullopt;
    seconds += *run;
  }
  return seconds / static_cast<double>(bench.parts.size());
}

// A round whose compile stage failed stopped early, so it has no figure (nullopt).
std::optional<double> StageSecondsPerPart(bench::CompileBench& bench) {
  bench::RemoveObjects(bench);
  double start = bench::Seconds();
  bool ok = builder::CompileParts(bench.paths, bench.Log(), bench.Context(), bench.parts, 1);
  double seconds = bench::Seconds() - start;
  if (ok) return seconds / static_cast<double>(bench.parts.size());
  std::printf("the compile stage failed: %s\n", bench.progress.Error().c_str());
  return std::nullopt;
}

void PrintSplit(const std::vector<std::vector<double>>& variants, const ParentSide& parent, size_t runs) {
  std::printf("where the time goes, every part through each variant in turn; median of the rounds in ms per run, "
              "cost = the row less its reference row, round by round:\n");
  for (int variant = 0; variant < kVariantCount; ++variant) {
    std::vector<double> own, cost;
    for (const std::vector<double>& round : variants) {
      own.push_back(round[static_cast<size_t>(variant)] * 1000);
      if (int reference = kVariants[variant].reference; reference >= 0) {
        cost.push_back((round[static_cast<size_t>(variant)] - round[static_cast<size_t>(reference)]) * 1000);
      }
    }
    std::printf("  %-36s %7.1f", kVariants[variant].name, bench::Median(own));
    if (!cost.empty()) {
      std::printf("   cost %+6.1f against \"%s\"", bench::Median(cost), kVariants[kVariants[variant].reference].name);
    }
    std::printf("\n");
  }
  double per_run = 1000.0 / static_cast<double>(runs);
  std::printf("  of which in our own process, per run: SetPriorityClass %.2f ms, kill job %.2f ms, log file open, "
              "close and delete %.2f ms, .rsp write and delete %.2f ms\n",
              parent.priority * per_run, parent.kill_job * per_run, parent.log_file * per_run,
              parent.response_file * per_run);
}

}  // namespace

// Usage: bench_process_overhead.exe [parts, default 20].
int main(int argc, char** argv) {
  int parts = argc > 1 ? std::max(1, std::atoi(argv[1])) : kDefaultParts;
  std::filesystem::path folder = bench::FreshFolder(L"process_overhead");
  bench::CompileBench bench;
  if (!bench::SetUpCompileBench(bench, folder, std::vector<uint64_t>(static_cast<size_t>(parts), 200), {})) {
    std::printf("setting up failed: %s\n", bench.progress.Error().c_str());
    return 1;
  }
  std::printf("process overhead: %d tiny parts (200 bytes), one worker; %d rounds, each the compile stage and the bare "
              "starts (taking turns at going first), then every part through each of %d variants\n",
              parts, kRounds, kVariantCount);
  std::vector<double> bare, stage;
  std::vector<std::vector<double>> variants;
  ParentSide parent;
  for (int round = 0; round < kRounds; ++round) {
    std::optional<double> bare_run, stage_run;
    if (round % 2) bare_run = BareSecondsPerRun(bench, folder);
    stage_run = StageSecondsPerPart(bench);
    if (round % 2 == 0) bare_run = BareSecondsPerRun(bench, folder);
    std::vector<double> variant_run = VariantSecondsPerRun(bench, folder, parent);
    if (!stage_run || !bare_run || variant_run.empty()) return 1;
    stage.push_back(*stage_run);
    bare.push_back(*bare_run);
    variants.push_back(variant_run);
    std::printf("round %d: compile stage %.1f ms per part, bare start %.1f ms per run, ratio %.3f\n", round + 1,
                stage.back() * 1000, bare.back() * 1000, stage.back() / bare.back());
  }
  PrintSplit(variants, parent, static_cast<size_t>(parts) * kRounds);
  double median_stage = bench::Median(stage), median_bare = bench::Median(bare);
  std::printf("median: compile stage %.1f ms per part, bare start %.1f ms per run, ratio %.3f\n", median_stage * 1000,
              median_bare * 1000, median_stage / median_bare);
  std::printf("target: ratio 1.10 or lower (the machine is shared with other work, so figures vary between runs)\n");
  return 0;
}
