// How close the compile stage comes to the best any order could do: 300 parts of a heavy-tailed size
// mix on 2 workers, against max(largest part, sum of parts / jobs). The same parts taken in name order
// show what handing out the largest first gains.
#include <atomic>
#include <cmath>
#include <random>
#include <thread>

#include "bench_support.h"

namespace {

constexpr int kParts = 300;
constexpr int kJobs = 2;
constexpr double kTotalCpuSeconds = 40;  // what all parts together cost the stand-in, before start-up

// Pareto-distributed sizes (shape 1.1, at least 3 KB, at most 100 times that): most parts are small,
// a few are huge, in no particular name order. A fixed seed gives the same mix on every run.
std::vector<uint64_t> HeavyTailedSizes() {
  std::mt19937 generator(20261213);
  std::vector<uint64_t> sizes;
  for (int i = 0; i < kParts; ++i) {
    double uniform = (static_cast<double>(generator()) + 0.5) / 4294967296.0;
    double size = 3000.0 / std::pow(uniform, 1.0 / 1.1);
    sizes.push_back(static_cast<uint64_t>(std::min(size, 300000.0)));
  }
  return sizes;
}

struct Figures {
  double wall = 0;
  double bound = 0;
  double largest = 0;
  double sum = 0;
  size_t runs = 0;
};

Figures Bound(double wall, const std::vector<double>& part_times) {
  Figures figures{wall};
  for (double seconds : part_times) {
    figures.largest = std::max(figures.largest, seconds);
    figures.sum += seconds;
    ++figures.runs;
  }
  figures.bound = std::max(figures.largest, figures.sum / kJobs);
  return figures;
}

std::vector<double> PartTimes(const std::map<std::string, double>& times) {
  std::vector<double> part_times;
  for (const auto& [name, seconds] : times) {
    if (name.rfind("kvr_part_", 0) == 0) part_times.push_back(seconds);
  }
  return part_times;
}

// The product's own compile stage (largest first).
Figures RunProductOrder(bench::CompileBench& bench, const std::filesystem::path& times) {
  bench.environment = toolchain::SetEnvVar(bench.environment, L"KVRTB_CLANG_TIMES", times.wstring());
  double start = bench::Seconds();
  bool ok = builder::CompileParts(bench.paths, bench.Log(), bench.Context(), bench.parts, kJobs);
  double wall = bench::Seconds() - start;
  if (!ok) std::printf("the compile stage failed: %s\n", bench.progress.Error().c_str());
  return Bound(wall, PartTimes(bench::ReadRunTimes(times)));
}

// The same runs of RunClang on the same number of workers, handed out in name order. `outside` gets
// the figures with each part's time taken around its RunClang call instead of inside the stand-in.
Figures RunNameOrder(bench::CompileBench& bench, const std::filesystem::path& times, Figures& outside) {
  bench.environment = toolchain::SetEnvVar(bench.environment, L"KVRTB_CLANG_TIMES", times.wstring());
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
  outside = Bound(wall, call_times);
  return Bound(wall, PartTimes(bench::ReadRunTimes(times)));
}

void Print(const char* order, const Figures& figures) {
  std::printf("%-13s wall %7.2f s  bound %7.2f s (largest %.2f s, sum %.2f s over %zu parts / %d jobs)  ratio %.3f\n",
              order, figures.wall, figures.bound, figures.largest, figures.sum, figures.runs, kJobs,
              figures.bound > 0 ? figures.wall / figures.bound : 0.0);
}

}  // namespace

int main() {
  std::vector<uint64_t> sizes = HeavyTailedSizes();
  uint64_t total = 0, largest = 0;
  for (uint64_t size : sizes) total += size, largest = std::max(largest, size);
  uint64_t rate = static_cast<uint64_t>(static_cast<double>(total) / kTotalCpuSeconds);
  std::printf("compile scheduling: %d parts, %llu bytes in all, largest %llu, stand-in at %llu bytes/s, --jobs=%d\n",
              kParts, static_cast<unsigned long long>(total), static_cast<unsigned long long>(largest),
              static_cast<unsigned long long>(rate), kJobs);

  std::filesystem::path folder = bench::FreshFolder(L"compile_scheduling");
  bench::CompileBench bench;
  if (!bench::SetUpCompileBench(bench, folder, sizes, {{L"KVRTB_CLANG_BYTES_PER_SECOND", std::to_wstring(rate)}})) {
    std::printf("setting up failed: %s\n", bench.progress.Error().c_str());
    return 1;
  }
  Figures product = RunProductOrder(bench, folder / L"times_largest_first.txt");
  bench::RemoveObjects(bench);
  Figures by_name_outside;
  Figures by_name = RunNameOrder(bench, folder / L"times_name_order.txt", by_name_outside);
  Print("largest first", product);
  Print("name order", by_name);
  std::printf("name order with each part timed around its RunClang call (rsp and log files, process exit "
              "included):\n");
  Print("name order", by_name_outside);
  std::printf("target: largest first ratio 1.05 or lower (a part's time runs from its process's creation to the end "
              "of its work; the machine is shared with other work, so figures vary between runs)\n");
  return 0;
}
