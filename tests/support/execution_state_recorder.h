#pragma once

// Takes the place of SetThreadExecutionState for as long as it lives and records each request: its
// flags, the thread that made it and what `watched` read at that moment.

#include <windows.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "util/stay_awake.h"

struct ExecutionStateRecorder {
  struct Call {
    uint32_t flags = 0;
    DWORD thread = 0;
    bool watched = false;
    bool operator==(const Call&) const = default;
  };

  explicit ExecutionStateRecorder(const std::atomic<bool>* watched = nullptr) : watched(watched) {
    Current() = this;
    util::ExecutionStateCall = Record;
  }
  ~ExecutionStateRecorder() {
    util::ExecutionStateCall = previous;
    Current() = nullptr;
  }
  ExecutionStateRecorder(const ExecutionStateRecorder&) = delete;
  ExecutionStateRecorder& operator=(const ExecutionStateRecorder&) = delete;

  std::vector<Call> Calls() {
    std::lock_guard<std::mutex> guard(mutex);
    return calls;
  }

  static ExecutionStateRecorder*& Current() {
    static ExecutionStateRecorder* current = nullptr;
    return current;
  }
  static uint32_t Record(uint32_t flags) {
    ExecutionStateRecorder* self = Current();
    std::lock_guard<std::mutex> guard(self->mutex);
    self->calls.push_back({flags, GetCurrentThreadId(), self->watched && self->watched->load()});
    return ES_CONTINUOUS;
  }

  const std::atomic<bool>* watched;
  uint32_t (*previous)(uint32_t) = util::ExecutionStateCall;
  std::mutex mutex;
  std::vector<Call> calls;
};
