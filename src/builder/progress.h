#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "util/log.h"

namespace builder {

// What a build works on; filled by the caller and read-only during the build.
struct Paths {
  std::filesystem::path sdk_dir;
  std::filesystem::path game_dir;
  std::filesystem::path build_dir;
  std::filesystem::path source;  // a disc image or an extracted folder; may equal game_dir
  bool prepare_shaders = true;
};

// Shared between the build thread and its caller. Scalars are atomics; the texts and the display
// lines sit under `mutex`, which is held only to copy or replace them, never while calling out.
struct Progress {
  std::atomic<bool> running{false};
  std::atomic<bool> done{false};  // stored last, so a reader that sees it sees the whole end state
  std::atomic<bool> succeeded{false};
  std::atomic<bool> cancel{false};  // the caller's stop request; the build never clears it
  std::atomic<int> stage{0};
  std::atomic<float> stage_fraction{0.0f};
  // The highest overall fraction shown so far: OverallFraction only ever raises it, so a reader that
  // catches a stage between its steps never sees the bar go back. Cleared when a build starts.
  mutable std::atomic<float> shown_fraction{0.0f};
  std::atomic<int> parts_done{0};
  std::atomic<int> parts_total{0};
  std::atomic<uint64_t> bytes_done{0};
  std::atomic<uint64_t> bytes_total{0};
  std::atomic<int> shaders_done{0};
  std::atomic<int> shaders_total{0};

  mutable std::mutex mutex;
  std::string error;
  std::string note;
  std::vector<std::string> lines;  // the display log, at most 400 entries

  // Logs the line to the setup log, then keeps it for display.
  void AddLine(const std::string& line);
  std::string Error() const;
  std::string Note() const;
  std::vector<std::string> TailLines(size_t count) const;
};

// The stages' display names, by `stage`.
extern const char* const kStageNames[5];

// How a build reports: its progress record and <build_dir>\build.log, which stays open while the
// build runs so that the compile workers' lines arrive whole and cost no open and close each.
struct BuildLog {
  BuildLog(Progress& progress, const std::filesystem::path& file);

  Progress& progress;
  std::filesystem::path file;
  std::shared_ptr<util::AppendFile> out;

  // To the display lines, the setup log and build.log.
  void Line(const std::string& text) const;
  // The stage's fraction is cleared before the stage changes, so no reader sees the new stage with
  // the old stage's fraction.
  void SetStage(int stage) const;
  // Records why the build failed and ends it; the caller returns its result code at once.
  void Fail(const std::string& text) const;
};

// Clears the record's end state, counters and shown fraction for a build or shader step that starts.
void StartProgress(Progress& progress, int stage);

// Ends the build as failed with `text`, for a build that could not even be run.
void FailProgress(Progress& progress, const std::string& text);

// bytes_done and the stage fraction done / total (1 when total is 0).
void SetByteProgress(Progress& progress, uint64_t done, uint64_t total);

}  // namespace builder
