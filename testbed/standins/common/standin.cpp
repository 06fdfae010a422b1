#include "standin.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <sstream>

#include "util/env.h"
#include "util/files.h"
#include "util/text.h"

namespace standin {

std::wstring Setting(const wchar_t* name, const std::wstring& fallback) {
  std::wstring key = std::wstring(L"KVRTB_") + name;
  // Settings such as a list of 2000 part sizes are longer than the program's own variables may be.
  DWORD length = GetEnvironmentVariableW(key.c_str(), nullptr, 0);
  std::wstring value(length, L'\0');
  if (length > 1 && GetEnvironmentVariableW(key.c_str(), value.data(), length) == length - 1) {
    value.resize(length - 1);
    return value;
  }
  std::istringstream lines(util::ReadFileText(util::ProgramFolder() / L"testbed.ini"));
  std::string prefix = util::WideToUtf8(key) + "=";
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind(prefix, 0) == 0) return util::Utf8ToWide(line.substr(prefix.size()));
  }
  return fallback;
}

int64_t SettingNumber(const wchar_t* name, int64_t fallback) {
  std::wstring text = Setting(name);
  return text.empty() ? fallback : _wtoi64(text.c_str());
}

bool ListHas(const std::wstring& list, const std::wstring& name) {
  std::string wanted = util::AsciiLower(util::WideToUtf8(name));
  std::istringstream items(util::AsciiLower(util::WideToUtf8(list)));
  for (std::string item; std::getline(items, item, ',');) {
    if (item == "*" || item == wanted) return true;
  }
  return false;
}

void SpendCpu(int64_t milliseconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  volatile uint64_t sink = 0;
  while (std::chrono::steady_clock::now() < end) {
    for (int i = 0; i < 10000; ++i) sink = sink * 6364136223846793005ull + 1442695040888963407ull;
  }
}

void Wait(int64_t milliseconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (std::chrono::steady_clock::now() < end) Sleep(20);
}

bool Begin(PendingFile& file, const std::filesystem::path& path, const std::string& bytes) {
  file.path = path;
  file.temporary = path;
  file.temporary += L"-" + std::to_wstring(GetCurrentProcessId()) + L".tmp";
  return util::WriteFileText(file.temporary, bytes);
}

bool Commit(const PendingFile& file) {
  return MoveFileExW(file.temporary.c_str(), file.path.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

void Discard(const PendingFile& file) {
  DeleteFileW(file.temporary.c_str());
}

void AppendLine(const std::filesystem::path& path, const std::string& line) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  // Wine finds the end of an append-only handle and writes there in two steps, so two runs appending
  // at once could write at the same end and one line was lost; the lock makes each append whole. It
  // holds one byte far past any log, not the lines: a lock over them would fail a test's read of the
  // log meanwhile, and the read would look like an empty log.
  OVERLAPPED whole{};
  whole.OffsetHigh = 0x7FFFFFFF;
  bool locked = LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &whole) != 0;
  std::string text = line + "\n";
  DWORD written = 0;
  if (SetFilePointerEx(file, LARGE_INTEGER{}, nullptr, FILE_END)) {
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  }
  if (locked) UnlockFileEx(file, 0, 1, 0, &whole);
  CloseHandle(file);
}

namespace {

// Lines end in LF alone, as the tools that read our output expect.
void Write(FILE* stream, const std::string& text) {
  static const bool binary = [] {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    return true;
  }();
  (void)binary;
  fwrite(text.data(), 1, text.size(), stream);
  fflush(stream);
}

}  // namespace

void Print(const std::string& text) {
  Write(stdout, text);
}

void PrintError(const std::string& text) {
  Write(stderr, text);
}

}  // namespace standin
