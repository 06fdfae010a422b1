#include "builder/build_plan.h"

#include <windows.h>

#include <algorithm>
#include <thread>

namespace builder {

float OverallFraction(const Progress& progress) {
  if (progress.done && progress.succeeded) return 1.0f;
  int stage = std::clamp(progress.stage.load(), 0, 4);
  float fraction = std::clamp(progress.stage_fraction.load(), 0.0f, 1.0f);
  return std::min(0.999f, kStageBase[stage] + fraction * kStageWeight[stage]);
}

int DefaultJobsFor(uint64_t total_memory, unsigned hardware_threads) {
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
