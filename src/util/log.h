#pragma once

#include <filesystem>
#include <string>

namespace util {

// The setup log: one append-only file for the whole process, UTF-8 text with CR LF line ends.
// Nothing is written until SetLogFile names a file. Its lock is always the innermost one.
void SetLogFile(const std::filesystem::path& path);

// Appends "hh:mm:ss " + text + a line end; opens and closes the file for every entry so nothing is
// lost when the process ends abruptly. Failures are silent.
void LogLine(const std::string& text);

// The "09:00:05 " prefix of an entry.
std::string LogTimePrefix(int hour, int minute, int second);

}  // namespace util
