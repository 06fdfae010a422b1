#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

namespace update {

// The numbers are shared with the window, which reads `status` every frame.
enum class UpdateStatus : int32_t {
  Idle = 0,
  Checking = 1,
  UpToDate = 2,
  Available = 3,
  Downloading = 4,
  Unpacking = 5,
  Ready = 6,
  Failed = 7,
};

// What the latest release offers for Windows.
struct ReleaseInfo {
  std::string tag_name;
  std::string download_url;
  uint64_t size = 0;    // the package's bytes; 0 when the answer gives none
  std::string digest;   // "sha256:" and 64 hex digits, or empty when the answer gives none usable
  bool ok = false;
};

// Shared by the window thread and at most one worker. The worker writes the texts under `mutex`
// and sets `status` last while still holding it, so a reader that sees a status finds its texts.
struct UpdateState {
  std::atomic<UpdateStatus> status{UpdateStatus::Idle};
  std::atomic<float> progress{0.0f};
  std::atomic<bool> stop{false};  // set once, before an uninstall: the worker ends early and writes nothing more
  ReleaseInfo release;  // `ok` unused
  std::string error;
  std::filesystem::path new_setup;
  std::mutex mutex;
  std::thread worker;  // started on the window thread; joined there, or by the uninstall once `stop` is set

  UpdateState() = default;
  UpdateState(const UpdateState&) = delete;
  UpdateState& operator=(const UpdateState&) = delete;
  ~UpdateState() { JoinWorker(); }

  void JoinWorker() {
    if (worker.joinable()) worker.join();
  }
};

// <data folder>\packages: the release answer and the downloaded packages.
std::filesystem::path PackagesFolder();

}  // namespace update
