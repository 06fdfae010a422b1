/*
 * Maps the build's stage and stage fraction onto one overall progress value, and picks the compile
 * worker count from the request, the parts and the machine.
 */
#include "builder/build_plan.h"

#include <windows.h>

#include <algorithm>
#include <thread>

namespace builder {

float OverallFraction(const Progress& progress) {
  if (progress.done && progress.succeeded) return 1.0f;
  // The stage first: its fraction is cleared before it changes, so this pair is never ahead of the build.
  int stage = std::clamp(progress.stage.load(), 0, 4);
  float fraction = std::clamp(progress.stage_fraction.load(), 0.0f, 1.0f);
  // Example: stage 2 at half done gives 0.26 + 0.5 × 0.44 = 0.48. Short of success, the value
  // stops at 0.999.
  float now = std::min(0.999f, kStageBase[stage] + fraction * kStageWeight[stage]);
  float shown = progress.shown_fraction.load();
  // A failed exchange reloads `shown`; the loop stops once this call or another has stored a value
  // at least as large.
  while (now > shown && !progress.shown_fraction.compare_exchange_weak(shown, now)) {
  }
  return std::max(now, shown);
}

int CompileWorkers(int jobs, size_t parts) {
  int most = static_cast<int>(std::clamp<size_t>(parts, 1, kMaxJobs));
  return std::clamp(jobs, 1, most);
}

int DefaultJobsFor(uint64_t total_memory, unsigned hardware_threads) {
  // 2ull << 30 is 2 GiB, so 16 GiB and 8 threads give min(8, 7) = 7 jobs.
  int64_t by_memory = static_cast<int64_t>(total_memory / (2ull << 30));
  int64_t by_threads = static_cast<int64_t>(hardware_threads) - 1;
  return static_cast<int>(std::clamp<int64_t>(std::min(by_memory, by_threads), 1, 32));
}

int DefaultJobs() {
  MEMORYSTATUSEX memory{};
  memory.dwLength = sizeof(memory);
  GlobalMemoryStatusEx(&memory);
  return DefaultJobsFor(memory.ullTotalPhys, std::thread::hardware_concurrency());
}

}  // namespace builder
