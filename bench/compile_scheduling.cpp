// How close the compile stage comes to the best any order could do, on 2 workers, for two mixes of
// part sizes: a heavy-tailed one, and one where a few large parts are named last. The reference is
// max(largest part, sum of parts / jobs), with each part's time as a worker sees it (its RunClang call:
// response file, process start, the run, process exit). The same parts handed out in name order show
// what handing out the largest first gains.
#include <atomic>
#include <cmath>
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

// The product's own compile stage (largest first). Returns its wall time, 0 when it failed.
double RunProductOrder(bench::CompileBench& bench, Bound& stand_in) {
  bench::RemoveObjects(bench);
  std::filesystem::path times = FreshTimesFile(bench, L"times_largest_first.txt");
  double start = bench::Seconds();
  bool ok = builder::CompileParts(bench.paths, bench.Log(), bench.Context(), bench.parts, kJobs);
  double wall = bench::Seconds() - start;
  if (!ok) std::printf("the compile stage failed: %s\n", bench.progress.Error().c_str());
  stand_in = StandInBound(times);
  return ok ? wall : 0;
}

// The same RunClang calls on the same number of workers, handed out in name order, each timed around
// its call. Returns the wall time; `workers_see` gets the bound from those per-call times.
double RunNameOrder(bench::CompileBench& bench, Bound& workers_see, Bound& stand_in) {
  bench::RemoveObjects(bench);
  std::filesystem::path times = FreshTimesFile(bench, L"times_name_order.txt");
  std::string flags = builder::CompileFlags(bench.paths.build_dir, bench.paths.sdk_dir);
  builder::CompileContext context = bench.Context();
  std::atomic<size_t> next{0};
  std::atomic<int> failures{0};
  std::vector<double> call_times(bench.parts.size());
  auto worker = [&] {
    for (size_t i = next++; i < bench.parts.size(); i = next++) {
      double call_start = bench::Seconds();
      std::filesystem::path object = bench.ObjectOf(bench.parts[i]);
      std::filesystem::path log = std::filesystem::path(object).replace_extension(L".log");
      std::string arguments = builder::PartArguments(flags, bench.ObjDir(), bench.parts[i], object);
      if (builder::RunClang(context, arguments, log) != 0) ++failures;
      call_times[i] = bench::Seconds() - call_start;
    }
  };
  double start = bench::Seconds();
  std::vector<std::thread> workers;
  for (int i = 0; i < kJobs; ++i) workers.emplace_back(worker);
  for (std::thread& thread : workers) thread.join();
  double wall = bench::Seconds() - start;
  if (failures) std::printf("%d compiles failed\n", failures.load());
  workers_see = BoundOf(call_times);
  stand_in = StandInBound(times);
  return failures ? 0 : wall;
}

struct MixFigures {
  std::vector<double> largest_first, name_order, largest_first_stand_in, bound;
};

void PrintRound(int round, double product, double by_name, const Bound& bound, const Bound& stand_in) {
  std::printf("  round %d: largest first %.2f s, name order %.2f s; bound %.2f s (largest %.2f s, sum %.2f s over %zu "
              "parts / %d jobs); stand-in's own bound %.2f s\n",
              round, product, by_name, bound.Seconds(), bound.largest, bound.sum, bound.runs, kJobs,
              stand_in.Seconds());
}

// Alternates the two orders for `rounds` rounds. Empty figures when setting up or a run failed.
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
  for (int round = 1; round <= rounds; ++round) {
    Bound product_stand_in, bound, name_stand_in;
    double product = RunProductOrder(bench, product_stand_in);
    double by_name = RunNameOrder(bench, bound, name_stand_in);
    if (product == 0 || by_name == 0) return {};
    PrintRound(round, product, by_name, bound, product_stand_in);
    figures.largest_first.push_back(product / bound.Seconds());
    figures.name_order.push_back(by_name / bound.Seconds());
    figures.largest_first_stand_in.push_back(product / product_stand_in.Seconds());
    figures.bound.push_back(bound.Seconds());
  }
  return figures;
}

}  // namespace

// Usage: bench_compile_scheduling.exe [rounds per mix, default 3].
int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : kDefaultRounds;
  std::printf("compile scheduling: --jobs=%d, %d rounds per mix, each round the product's order then name order\n",
              kJobs, rounds);
  const Mix mixes[] = {HeavyTailedMix(), FewLargeMix()};
  const char* const targets[] = {"largest first 1.05 or lower", "largest first 1.05 or lower, name order 1.3 or higher"};
  std::vector<std::string> summary;
  for (size_t i = 0; i < std::size(mixes); ++i) {
    MixFigures figures = RunMix(mixes[i], rounds);
    if (figures.bound.empty()) return 1;
    summary.push_back(util::Format(
        "%-12s bound %6.2f s  largest first ratio %.3f  name order ratio %.3f  (largest first against the "
        "stand-in's own times %.3f)  target: %s",
        mixes[i].name, bench::Median(figures.bound), bench::Median(figures.largest_first),
        bench::Median(figures.name_order), bench::Median(figures.largest_first_stand_in), targets[i]));
  }
  std::printf("median of %d rounds, against the bound from the times the workers see:\n", rounds);
  for (const std::string& line : summary) std::printf("%s\n", line.c_str());
  std::printf("the machine is shared with other work, so figures vary between runs\n");
  return 0;
}
