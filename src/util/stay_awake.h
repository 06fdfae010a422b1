#pragma once

#include <cstdint>

namespace util {

// SetThreadExecutionState; a test puts a recorder in its place to see the requests a build makes.
// Called only on the thread that holds the request.
extern uint32_t (*ExecutionStateCall)(uint32_t flags);

// Asks Windows not to sleep for as long as this lives (the display may still turn off): a laptop
// that sleeps halfway through a build would stop the compilers for hours. The request belongs to
// the thread that made it, so make it on a thread that outlives the work.
struct StayAwake {
  StayAwake();
  ~StayAwake();
  StayAwake(const StayAwake&) = delete;
  StayAwake& operator=(const StayAwake&) = delete;
};

}  // namespace util
