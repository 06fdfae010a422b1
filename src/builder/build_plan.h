#pragma once

#include <cstddef>
#include <cstdint>

#include "builder/progress.h"

namespace builder {

// Where each stage's slice of the overall progress starts, and its share.
inline constexpr float kStageBase[5] = {0.0f, 0.20f, 0.26f, 0.70f, 0.75f};
inline constexpr float kStageWeight[5] = {0.20f, 0.06f, 0.44f, 0.05f, 0.25f};

// The overall fraction: each stage fills its own slice, and only a successful end shows 1. It is the
// running maximum of what the build reported, so it never goes back while a build runs.
float OverallFraction(const Progress& progress);

// The most compile workers a build starts, whatever it is asked for.
inline constexpr int kMaxJobs = 64;

// The compile workers for `parts` parts: `jobs` within 1..kMaxJobs, and no more than there are parts.
int CompileWorkers(int jobs, size_t parts);

// The automatic number of compile jobs: about 2 GiB of memory per compiler, one hardware thread left
// free, between 1 and 32.
int DefaultJobs();
int DefaultJobsFor(uint64_t total_memory, unsigned hardware_threads);

}  // namespace builder
