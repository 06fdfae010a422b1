#include "util/log.h"

#include <windows.h>

#include <cstdio>
#include <mutex>

#include "util/text.h"

namespace util {
namespace {

std::mutex log_mutex;
std::filesystem::path log_path;

}  // namespace

void SetLogFile(const std::filesystem::path& path) {
  std::lock_guard<std::mutex> lock(log_mutex);
  std::error_code ignored;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ignored);
  log_path = path;
}

void LogLine(const std::string& text) {
  std::lock_guard<std::mutex> lock(log_mutex);
  if (log_path.empty()) return;
  SYSTEMTIME now;
  GetLocalTime(&now);
  // Text mode, so the line end is stored as CR LF.
  FILE* file = _wfopen(log_path.c_str(), L"a");
  if (!file) return;
  std::string line = LogTimePrefix(now.wHour, now.wMinute, now.wSecond) + text + "\n";
  fwrite(line.data(), 1, line.size(), file);
  fclose(file);
}

std::string LogTimePrefix(int hour, int minute, int second) {
  return Format("%02d:%02d:%02d ", hour, minute, second);
}

}  // namespace util
