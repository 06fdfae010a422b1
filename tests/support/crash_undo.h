#pragma once

// A test that changes something outside the folders it made (a user folder moved, the machine's
// Program Files (x86) pointed at its own folder, a drive letter mapped) puts it back in a destructor,
// which a crash never reaches: the crash report of test_main.cpp ends the program at once. So each
// change is also kept here while it stands, and the crash report puts back whatever still is.

#include <functional>
#include <mutex>
#include <utility>
#include <vector>

class CrashUndo {
 public:
  // Keeps `undo` for the change `owner` made, until Forget(owner).
  static void Keep(const void* owner, std::function<void()> undo) {
    std::lock_guard<std::mutex> lock(State().mutex);
    State().undos.emplace_back(owner, std::move(undo));
  }

  static void Forget(const void* owner) {
    std::lock_guard<std::mutex> lock(State().mutex);
    std::erase_if(State().undos, [owner](const auto& kept) { return kept.first == owner; });
  }

  // Puts back every change still kept, the newest first. For the crash report: a lock held by a
  // thread that crashed is never waited for.
  static void RunAll() {
    if (!State().mutex.try_lock()) return;
    std::vector<std::pair<const void*, std::function<void()>>> undos = std::move(State().undos);
    State().undos.clear();
    State().mutex.unlock();
    for (auto kept = undos.rbegin(); kept != undos.rend(); ++kept) kept->second();
  }

 private:
  struct Kept {
    std::mutex mutex;
    std::vector<std::pair<const void*, std::function<void()>>> undos;
  };
  static Kept& State() {
    static Kept kept;
    return kept;
  }
};
