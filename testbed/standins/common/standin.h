#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace standin {

// A setting named KVRTB_<name>: the environment variable wins, else a "KVRTB_<name>=value" line of
// testbed.ini in the program's own folder, else `fallback`. The file lets two copies of one
// stand-in behave differently in the same test.
std::wstring Setting(const wchar_t* name, const std::wstring& fallback = {});
int64_t SettingNumber(const wchar_t* name, int64_t fallback);

// True when the comma-separated `list` holds `name` (ASCII case ignored) or "*".
bool ListHas(const std::wstring& list, const std::wstring& name);

// Keeps one core busy for `milliseconds`, like a program that computes.
void SpendCpu(int64_t milliseconds);

// Sleeps in short steps so the process stays easy to end.
void Wait(int64_t milliseconds);

// Writes `bytes` to a temporary name beside `path`; Commit renames it over `path`.
struct PendingFile {
  std::filesystem::path path;
  std::filesystem::path temporary;
};
bool Begin(PendingFile& file, const std::filesystem::path& path, const std::string& bytes);
bool Commit(const PendingFile& file);
void Discard(const PendingFile& file);

// Appends one line to `path` under a lock on the file, so runs at once never lose or split a line.
void AppendLine(const std::filesystem::path& path, const std::string& line);

// UTF-8 text to standard output or standard error, flushed at once.
void Print(const std::string& text);
void PrintError(const std::string& text);

}  // namespace standin
