#include "support/error_mode.h"

#include <cstdlib>

#include "support/child_path.h"
#include "util/files.h"
#include "util/process.h"
#include "util/text.h"

QuietErrorMode::QuietErrorMode() : before(GetErrorMode()) {
  SetErrorMode(0);
  util::SetQuietErrorMode();
}

QuietErrorMode::~QuietErrorMode() {
  SetErrorMode(before);
}

bool QuietErrorMode::ReachesAPlainChild(const std::filesystem::path& folder) const {
  std::filesystem::path answer = folder / L"plain_child_error_mode.txt";
  std::wstring line = TestChildCommand(L"error-mode " + util::Quote(answer.wstring()));
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                      &process)) {
    return false;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return util::ReadFileText(answer) == util::Format("%x", GetErrorMode());
}

UINT ChildErrorMode(const std::filesystem::path& answer) {
  return static_cast<UINT>(std::strtoul(util::ReadFileText(answer).c_str(), nullptr, 16));
}

UINT RecordedErrorMode(const std::string& record) {
  const std::string kLine = "\nerror-mode ";
  size_t at = record.find(kLine);
  if (at == std::string::npos) return ~0u;
  return static_cast<UINT>(std::strtoul(record.c_str() + at + kLine.size(), nullptr, 16));
}
