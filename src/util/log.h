#pragma once

#include <filesystem>
#include <mutex>
#include <string>

namespace util {

// A file kept open for appending for as long as this lives. Each Append reaches the file whole, with
// one write under the file's own lock, so lines from several threads never tear or overwrite each
// other; what was appended survives the process ending abruptly. Other programs may read the file,
// and delete or rename it, while it is open.
struct AppendFile {
  explicit AppendFile(const std::filesystem::path& path);
  ~AppendFile();
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  bool IsOpen() const;
  // False when the file is not open or the write failed; nothing is kept for a retry.
  bool Append(const std::string& bytes);

  void* handle;
  std::mutex mutex;
};

// The setup log: one append-only file for the whole process, UTF-8 text with CR LF line ends.
// Nothing is written until SetLogFile names a file; an empty path stops logging and lets the file go.
// The file stays open until the next SetLogFile. Its lock is always the innermost one.
void SetLogFile(const std::filesystem::path& path);

// The file SetLogFile last named; empty before that.
std::filesystem::path LogFilePath();

// Appends "hh:mm:ss " + text + a line end as one whole write. Failures are silent.
void LogLine(const std::string& text);

// LogLine, unless another thread is writing to the log right now (to a drive that may not answer):
// then the line is dropped. For the moments that must not wait.
void LogLineUnlessBusy(const std::string& text);

// The "09:00:05 " prefix of an entry.
std::string LogTimePrefix(int hour, int minute, int second);

// The text with every LF stored as CR LF, the way a text-mode file writes it.
std::string WithCrLf(const std::string& text);

}  // namespace util
