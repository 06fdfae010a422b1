/*
 * Implements the progress record and the build log. Progress keeps a trimmed display log and the
 * error and note texts under its mutex, and BuildLog sends each line to the display, the setup log
 * and build.log. The free functions set the record's atomics when a build starts, fails or reports
 * bytes. Readers on another thread get copies from Error, Note and TailLines, so they hold the
 * mutex only while the copy is made.
 */
#include "builder/progress.h"

#include "util/log.h"

namespace builder {

// Index i is the name SetStage logs for stage i; for example, stage 4 logs "== Prepare the
// shaders".
const char* const kStageNames[5] = {
    "Read your game files", "Translate the game to PC code", "Compile", "Put the game together",
    "Prepare the shaders",
};

void Progress::AddLine(const std::string& line) {
  // The setup log's lock must stay the innermost one, so it is taken before ours.
  util::LogLine(line);
  std::lock_guard<std::mutex> lock(mutex);
  lines.push_back(line);
  // Trimmed by a hundred at a time so that the copy is rare.
  if (lines.size() > 400) lines.erase(lines.begin(), lines.begin() + 100);
}

std::string Progress::Error() const {
  std::lock_guard<std::mutex> lock(mutex);
  return error;
}

std::string Progress::Note() const {
  std::lock_guard<std::mutex> lock(mutex);
  return note;
}

std::vector<std::string> Progress::TailLines(size_t count) const {
  std::lock_guard<std::mutex> lock(mutex);
  // When count is at least the number of lines held, all lines are returned; a count of 0 returns
  // an empty vector.
  size_t first = lines.size() > count ? lines.size() - count : 0;
  return std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(first), lines.end());
}

BuildLog::BuildLog(Progress& progress, const std::filesystem::path& file)
    : progress(progress), file(file), out(std::make_shared<util::AppendFile>(file)) {}

void BuildLog::Line(const std::string& text) const {
  progress.AddLine(text);
  out->Append(text + "\n");
}

void BuildLog::SetStage(int stage) const {
  progress.stage_fraction = 0.0f;
  progress.stage = stage;
  Line(std::string("== ") + kStageNames[stage]);
}

void BuildLog::Fail(const std::string& text) const {
  Line("FAILED: " + text);
  // Line runs first, so the failure text is in all three logs before done is set.
  FailProgress(progress, text);
}

void StartProgress(Progress& progress, int stage) {
  progress.running = true;
  progress.done = false;
  progress.succeeded = false;
  progress.stage_fraction = 0.0f;
  progress.stage = stage;
  progress.shown_fraction = 0.0f;
}

void FailProgress(Progress& progress, const std::string& text) {
  {
    std::lock_guard<std::mutex> lock(progress.mutex);
    // The error text is written before running and done change, which keeps done the last store.
    progress.error = text;
  }
  progress.running = false;
  progress.done = true;
}

void SetByteProgress(Progress& progress, uint64_t done, uint64_t total) {
  progress.bytes_done = done;
  // For example, 3 of 4 gives 0.75; the division runs in double so large byte counts keep their
  // precision before narrowing to float.
  progress.stage_fraction = total == 0 ? 1.0f : static_cast<float>(static_cast<double>(done) / static_cast<double>(total));
}

}  // namespace builder
