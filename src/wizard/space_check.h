#pragma once

// The setup page's space check. Walking the game folder can take minutes (think of "C:\" typed into
// the box), so it runs on a worker; the page shows the last figures meanwhile.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "util/disk_space.h"

namespace wizard {

// The choices a measurement is made for.
struct SpaceRequest {
  std::filesystem::path game;  // the install-folder box as a path
  std::filesystem::path work;
  uint64_t copy_size = 0;  // the selected copy's data size
  bool operator==(const SpaceRequest&) const = default;
};

struct SpaceFigures {
  bool known = false;  // false until the first measurement ends
  SpaceRequest request;  // what they were measured for: figures of another folder say nothing
  util::DiskSpaceInfo game;  // free bytes and drive of the game folder
  uint64_t need = 0;
  bool holds_other_things = false;  // the game folder holds what is not this game's
};

// What the walk of one game folder found.
struct FolderFacts {
  uint64_t size = 0;
  bool holds_other_things = false;
};

struct SpaceCheck {
  std::mutex mutex;
  SpaceFigures figures;                        // the last finished measurement, under mutex
  std::map<std::wstring, FolderFacts> walked;  // by lower-case folder, under mutex
  uint64_t generation = 0;  // under mutex; a reset makes what a running walk finds stale
  std::atomic<bool> busy{false};
  std::atomic<bool> stop{false};
  SpaceRequest measuring;  // the running or last started request (UI thread only)
  std::thread thread;

  // Drawing the setup page starts the worker, so whoever owns a page's state also owns a walk.
  ~SpaceCheck() {
    stop = true;
    if (thread.joinable()) thread.join();
  }
};

// Each frame: stops a walk whose folder has left the box; starts a measurement when `due` or the
// choices changed, unless one runs.
void UpdateSpaceCheck(SpaceCheck& check, const SpaceRequest& request, bool due);
SpaceFigures LastSpaceFigures(SpaceCheck& check);
// The last figures when they were measured for `request`; none (not known) while the choices on
// screen are still being measured, however long the walk of a large folder takes.
SpaceFigures CurrentSpaceFigures(SpaceCheck& check, const SpaceRequest& request);
// Stops the worker and forgets the walked folders (a build fills them), without waiting for it: a
// walk of a slow drive may take a while to notice. What it finds afterwards is not kept.
void ResetSpaceCheck(SpaceCheck& check);

// Whether `folder` holds anything that is not this game's. A missing or empty folder, and the
// game's own folder (built, half built or the extracted disc), hold nothing else.
bool HoldsOtherThings(const std::filesystem::path& folder);

}  // namespace wizard
