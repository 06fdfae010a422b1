#pragma once

#include <functional>
#include <thread>

namespace util {

// The sentence for a thread the system would not start.
inline constexpr char kThreadStartFailed[] = "Could not start a worker thread (the PC may be short of memory).";

// Starts `body` on `thread`. False when the system could not start a thread (out of memory or of
// threads); `thread` then has none and `body` never runs.
bool StartThread(std::thread& thread, std::function<void()> body);

// Lets tests stand in for a system out of threads: after `starts` more successful starts, every
// StartThread fails. A negative count (the default) lifts the limit.
void LimitThreadStarts(int starts);

}  // namespace util
