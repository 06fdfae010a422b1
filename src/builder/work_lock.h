#pragma once

#include <filesystem>
#include <string>

namespace builder {

// One build at a time per work folder: a byte-range lock on <build_dir>\build.lock, held for the
// whole build and released by the system when the process ends, however it ends.
struct WorkLock {
  WorkLock() = default;
  ~WorkLock();
  WorkLock(const WorkLock&) = delete;
  WorkLock& operator=(const WorkLock&) = delete;

  void* handle = nullptr;
};

// Takes the lock, creating the work folder when it is missing. Touches nothing else in the folder.
// False with `error` set when another build holds it or the lock file cannot be opened.
bool LockWorkFolder(const std::filesystem::path& build_dir, WorkLock& lock, std::string& error);

}  // namespace builder
