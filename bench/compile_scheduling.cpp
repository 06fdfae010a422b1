// How close the compile stage's order comes to the best any order could do, on 2 workers, for two
// mixes of part sizes: a heavy-tailed one, and one where a few large parts are named last. Two runs
// per round hand the same parts to workers doing what a compile worker does for a part (RunClang,
// then deleting its log and response file): one in the stage's order (builder::CompileOrder, largest
// first), one in name order. Each call is timed as its worker sees it (response file, process start,
// the run, process exit, the deletes), and each run is measured against its own reference,
// max(largest call, sum of calls / jobs), so a change of load between the runs does not tilt the
// comparison.
#include <atomic>
#include <cmath>
#include <optional>
#include <random>
#include <thread>

#include "bench_support.h"

namespace {

constexpr int kJobs = 2;
constexpr int kDefaultRounds = 3;

struct Mix {
  const wchar_t* folder;
  const char* name;
  std::vector<uint64_t> sizes;
  uint64_t bytes_per_second;
};

// 300 Pareto-distributed sizes (shape 1.1, at least 3 KB, at most 100 times that): most parts are
// small, a few are huge, in no particular name order; 40 s of work in all. A fixed seed gives the
// same mix on every run.
Mix HeavyTailedMix() {
  std::mt19937 generator(20261213);
  Mix mix{L"heavy_tail", "heavy-tailed", {}, 0};
  uint64_t total = 0;
  for (int i = 0; i < 300; ++i) {
    double uniform = (static_cast<double>(generator()) + 0.5) / 4294967296.0;
    double size = 3000.0 / std::pow(uniform, 1.0 / 1.1);
    mix.sizes.push_back(static_cast<uint64_t>(std::min(size, 300000.0)));
    total += mix.sizes.back();
  }
  mix.bytes_per_second = total / 40;
  return mix;
}

// 8 small parts of 50 ms, then three large ones of 6, 6 and 12 s, named last the way a translator
// that numbers its parts by address may leave them. Handed out in name order, the 12 s part starts
// when nearly everything else is done and runs alone. Few small parts, because under load a process
// start costs more than their work, and together they must stay well below the large ones.
Mix FewLargeMix() {
  constexpr uint64_t kRate = 100000;
  Mix mix{L"few_large", "few large", std::vector<uint64_t>(8, kRate / 20), kRate};
  for (uint64_t seconds : {6, 6, 12}) mix.sizes.push_back(seconds * kRate);
  return mix;
}

struct Bound {
  double largest = 0;
  double sum = 0;
  size_t runs = 0;
  double Seconds() const { return std::max(largest, sum / kJobs); }
};

Bound BoundOf(const std::vector<double>& part_times) {
  Bound bound;
  for (double seconds : part_times) {
    bound.largest = std::max(bound.largest, seconds);
    bound.sum += seconds;
    ++bound.runs;
  }
  return bound;
}

// The stand-in's own times: from its process's creation to the end of its work.
Bound StandInBound(const std::filesystem::path& times_file) {
  std::vector<double> part_times;
  for (const auto& [name, seconds] : bench::ReadRunTimes(times_file)) {
    if (name.rfind("kvr_part_", 0) == 0) part_times.push_back(seconds);
  }
  return BoundOf(part_times);
}

std::filesystem::path FreshTimesFile(bench::CompileBench& bench, const std::wstring& name) {
  std::filesystem::path file = bench.paths.build_dir / name;
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
  bench.environment = toolchain::SetEnvVar(bench.environment, L"KVRTB_CLANG_TIMES", file.wstring());
  return file;
}

struct OrderRun {
  double wall = 0;
  Bound workers_see;  // from the per-call times of this run
  Bound stand_in;     // from the stand-in's own times of this run
};

// The parts handed out in `order` to kJobs workers, each doing what a compile worker does for a part:
// RunClang, then the deletes of its log and response file. Each call is timed around all of that.
// Nullopt when a compile failed.
std::optional<OrderRun> RunInOrder(bench::CompileBench& bench, const std::vector<size_t>& order,
                                   const std::wstring& times_name) {
  bench::RemoveObjects(bench);
  std::filesystem::path times = FreshTimesFile(bench, times_name);
  std::string flags = builder::CompileFlags(bench.paths.build_dir, bench.paths.sdk_dir);
  builder::CompileContext context = bench.Context();
  std::atomic<size_t> next{0};
  std::atomic<int> failures{0};
  std::vector<double> call_times(order.size());
  auto worker = [&] {
    for (size_t i = next++; i < order.size(); i = next++) {
      const std::filesystem::path& part = bench.parts[order[i]];
      double call_start = bench::Seconds();
      std::filesystem::path object = bench.ObjectOf(part);
      std::filesystem::path log = std::filesystem::path(object).replace_extension(L".log");
      std::string arguments = builder::PartArguments(flags, bench.ObjDir(), part, object);
      if (builder::RunClang(context, arguments, log) != 0) ++failures;
      DeleteFileW(log.c_str());
      DeleteFileW(std::filesystem::path(log).replace_extension(L".rsp").c_str());
      call_times[i] = bench::Seconds() - call_start;
    }
  };
  double start = bench::Seconds();
  std::vector<std::thread> workers;
  for (int i = 0; i < kJobs; ++i) workers.emplace_back(worker);
  for (std::thread& thread : workers) thread.join();
  OrderRun run;
  run.wall = bench::Seconds() - start;
  if (failures) {
    std::printf("%d compiles failed\n", failures.load());
    return std::nullopt;
  }
  run.workers_see = BoundOf(call_times);
  run.stand_in = StandInBound(times);
  return run;
}

struct MixFigures {
  std::vector<double> largest_first, name_order, largest_first_stand_in, largest_first_bound, name_order_bound;
};

void PrintRun(const char* order, const OrderRun& run) {
  std::printf("    %-13s %6.2f s, bound %6.2f s (largest %.2f s, sum %.2f s over %zu parts / %d jobs), ratio %.3f; "
              "stand-in's own bound %.2f s\n",
              order, run.wall, run.workers_see.Seconds(), run.workers_see.largest, run.workers_see.sum,
              run.workers_see.runs, kJobs, run.wall / run.workers_see.Seconds(), run.stand_in.Seconds());
}

// Both orders for `rounds` rounds, taking turns at going first. Empty figures when setting up or a
// run failed.
MixFigures RunMix(const Mix& mix, int rounds) {
  uint64_t total = 0, largest = 0;
  for (uint64_t size : mix.sizes) total += size, largest = std::max(largest, size);
  std::printf("%s mix: %zu parts, %llu bytes in all, largest %llu, stand-in at %llu bytes/s (%.1f s of work)\n",
              mix.name, mix.sizes.size(), static_cast<unsigned long long>(total),
              static_cast<unsigned long long>(largest), static_cast<unsigned long long>(mix.bytes_per_second),
              static_cast<double>(total) / static_cast<double>(mix.bytes_per_second));
  bench::CompileBench bench;
  std::filesystem::path folder = bench::FreshFolder(std::wstring(L"compile_scheduling\\") + mix.folder);
  MixFigures figures;
  if (!bench::SetUpCompileBench(bench, folder, mix.sizes,
                                {{L"KVRTB_CLANG_BYTES_PER_SECOND", std::to_wstring(mix.bytes_per_second)}})) {
    std::printf("setting up failed: %s\n", bench.progress.Error().c_str());
    return figures;
  }
  std::vector<std::optional<uint64_t>> sizes(mix.sizes.begin(), mix.sizes.end());
  const std::vector<size_t> largest_first_order = builder::CompileOrder(sizes);
  std::vector<size_t> name_order(mix.sizes.size());
  for (size_t i = 0; i < name_order.size(); ++i) name_order[i] = i;
  for (int round = 1; round <= rounds; ++round) {
    std::optional<OrderRun> largest_first, by_name;
    if (round % 2) largest_first = RunInOrder(bench, largest_first_order, L"times_largest_first.txt");
    by_name = RunInOrder(bench, name_order, L"times_name_order.txt");
    if (round % 2 == 0) largest_first = RunInOrder(bench, largest_first_order, L"times_largest_first.txt");
    if (!largest_first || !by_name) return {};
    std::printf("  round %d:\n", round);
    PrintRun("largest first", *largest_first);
    PrintRun("name order", *by_name);
    figures.largest_first.push_back(largest_first->wall / largest_first->workers_see.Seconds());
    figures.name_order.push_back(by_name->wall / by_name->workers_see.Seconds());
    figures.largest_first_stand_in.push_back(largest_first->wall / largest_first->stand_in.Seconds());
    figures.largest_first_bound.push_back(largest_first->workers_see.Seconds());
    figures.name_order_bound.push_back(by_name->workers_see.Seconds());
  }
  return figures;
}

}  // namespace

// Usage: bench_compile_scheduling.exe [rounds per mix, default 3].
int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : kDefaultRounds;
  std::printf("compile scheduling: --jobs=%d, %d rounds per mix, each round both orders, each against its own bound\n",
              kJobs, rounds);
  const Mix mixes[] = {HeavyTailedMix(), FewLargeMix()};
  const char* const targets[] = {"largest first 1.05 or lower", "largest first 1.05 or lower, name order 1.3 or higher"};
  std::vector<std::string> summary;
  for (size_t i = 0; i < std::size(mixes); ++i) {
    MixFigures figures = RunMix(mixes[i], rounds);
    if (figures.largest_first.empty()) return 1;
    summary.push_back(util::Format(
        "%-12s largest first ratio %.3f (bound %.2f s)  name order ratio %.3f (bound %.2f s)  (largest first "
        "against the stand-in's own times %.3f)  target: %s",
        mixes[i].name, bench::Median(figures.largest_first), bench::Median(figures.largest_first_bound),
        bench::Median(figures.name_order), bench::Median(figures.name_order_bound),
        bench::Median(figures.largest_first_stand_in), targets[i]));
  }
  std::printf("median of %d rounds, each run against the bound from its own per-call times:\n", rounds);
  for (const std::string& line : summary) std::printf("%s\n", line.c_str());
  std::printf("the machine is shared with other work, so figures vary between runs\n");
  return 0;
}
