// What the compile stage adds to each compiler run: 300 tiny parts through the product's compile stage
// on one worker, against starting the same compiler runs one after another with nothing but
// CreateProcess and a wait.
#include <optional>

#include "bench_support.h"

namespace {

constexpr int kParts = 300;
constexpr int kRounds = 3;

// Each part's compile started directly, its arguments on the command line, into a folder of its own.
double BareSecondsPerRun(const bench::CompileBench& bench, const std::filesystem::path& objects) {
  std::string flags = builder::CompileFlags(bench.paths.build_dir, bench.paths.sdk_dir);
  std::vector<std::wstring> commands;
  for (const std::filesystem::path& part : bench.parts) {
    std::filesystem::path object = (objects / part.filename()).replace_extension(L".obj");
    commands.push_back(util::Quote(bench.tools.clang_path.wstring()) + L" " +
                       util::Utf8ToWide(builder::PartArguments(flags, bench.ObjDir(), part, object)));
  }
  int failures = 0;
  double start = bench::Seconds();
  for (std::wstring& command : commands) {
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                        const_cast<wchar_t*>(bench.environment.data()), nullptr, &startup, &process)) {
      ++failures;
      continue;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    if (code != 0) ++failures;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  double seconds = bench::Seconds() - start;
  if (failures) std::printf("%d bare runs failed\n", failures);
  return seconds / kParts;
}

// A round whose compile stage failed stopped early, so it has no figure (nullopt).
std::optional<double> StageSecondsPerPart(bench::CompileBench& bench) {
  bench::RemoveObjects(bench);
  double start = bench::Seconds();
  bool ok = builder::CompileParts(bench.paths, bench.Log(), bench.Context(), bench.parts, 1);
  double seconds = bench::Seconds() - start;
  if (ok) return seconds / kParts;
  std::printf("the compile stage failed: %s\n", bench.progress.Error().c_str());
  return std::nullopt;
}

}  // namespace

int main() {
  std::filesystem::path folder = bench::FreshFolder(L"process_overhead");
  bench::CompileBench bench;
  if (!bench::SetUpCompileBench(bench, folder, std::vector<uint64_t>(kParts, 200), {})) {
    std::printf("setting up failed: %s\n", bench.progress.Error().c_str());
    return 1;
  }
  std::filesystem::path bare_objects = folder / L"bare";
  std::filesystem::create_directories(bare_objects);
  std::printf("process overhead: %d tiny parts (200 bytes), one worker; %d rounds, alternating\n", kParts, kRounds);
  std::vector<double> bare, stage;
  for (int round = 0; round < kRounds; ++round) {
    double bare_run = BareSecondsPerRun(bench, bare_objects);
    std::optional<double> stage_run = StageSecondsPerPart(bench);
    if (!stage_run) continue;
    bare.push_back(bare_run);
    stage.push_back(*stage_run);
    std::printf("round %d: compile stage %.1f ms per part, bare start %.1f ms per run, ratio %.3f\n", round + 1,
                stage.back() * 1000, bare.back() * 1000, stage.back() / bare.back());
  }
  if (stage.empty()) return 1;
  double median_stage = bench::Median(stage), median_bare = bench::Median(bare);
  std::printf("median: compile stage %.1f ms per part, bare start %.1f ms per run, ratio %.3f\n", median_stage * 1000,
              median_bare * 1000, median_stage / median_bare);
  std::printf("target: ratio 1.10 or lower (the machine is shared with other work, so figures vary between runs)\n");
  return 0;
}
