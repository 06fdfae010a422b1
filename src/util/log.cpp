/*
 * Keeps one process-wide log file behind log_mutex and appends time-stamped lines to it through an
 * AppendFile, whose own lock guards each write. SetLogFile replaces the file; LogLine and
 * LogLineUnlessBusy both go through AppendLine, which stamps local time and turns each LF into CR
 * LF before one write.
 */
#include "util/log.h"

#include <windows.h>

#include <memory>

#include "util/text.h"

namespace util {
namespace {

std::mutex log_mutex;
std::unique_ptr<AppendFile> log_file;
std::filesystem::path log_path;

}  // namespace

// OPEN_ALWAYS creates the file when absent and keeps existing contents; on failure the handle is
// INVALID_HANDLE_VALUE, which IsOpen reports.
AppendFile::AppendFile(const std::filesystem::path& path)
    : handle(CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)) {}

AppendFile::~AppendFile() {
  if (IsOpen()) CloseHandle(handle);
}

bool AppendFile::IsOpen() const {
  return handle != INVALID_HANDLE_VALUE;
}

bool AppendFile::Append(const std::string& bytes) {
  std::lock_guard<std::mutex> lock(mutex);
  if (!IsOpen()) return false;
  // An append-only handle writes at the end of the file as it is at that moment, so other programs
  // appending to the same file (a tool's output) never land inside one of our lines.
  DWORD written = 0;
  return WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
         written == bytes.size();
}

void SetLogFile(const std::filesystem::path& path) {
  std::lock_guard<std::mutex> lock(log_mutex);
  // The old file is let go first, so an empty path leaves no file open; a file that fails to open
  // still leaves an AppendFile whose appends return false.
  log_file.reset();
  log_path = path;
  if (path.empty()) return;
  std::error_code ignored;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ignored);
  log_file = std::make_unique<AppendFile>(path);
}

namespace {

// Under log_mutex.
void AppendLine(const std::string& text) {
  if (!log_file) return;
  SYSTEMTIME now;
  GetLocalTime(&now);
  log_file->Append(WithCrLf(LogTimePrefix(now.wHour, now.wMinute, now.wSecond) + text + "\n"));
}

}  // namespace

void LogLine(const std::string& text) {
  std::lock_guard<std::mutex> lock(log_mutex);
  AppendLine(text);
}

void LogLineUnlessBusy(const std::string& text) {
  // try_to_lock returns at once when another thread holds log_mutex, never waiting behind its
  // write.
  std::unique_lock<std::mutex> lock(log_mutex, std::try_to_lock);
  if (lock.owns_lock()) AppendLine(text);
}

std::filesystem::path LogFilePath() {
  std::lock_guard<std::mutex> lock(log_mutex);
  return log_path;
}

std::string LogTimePrefix(int hour, int minute, int second) {
  return Format("%02d:%02d:%02d ", hour, minute, second);
}

std::string WithCrLf(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 2);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace util
