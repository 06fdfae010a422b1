#include "toolchain/build_environment.h"

#include <windows.h>

#include <cwctype>

#include "util/log.h"
#include "util/process.h"
#include "util/text.h"

namespace toolchain {
namespace {

constexpr wchar_t kBatchVariable[] = L"KVR_VCVARS_BAT";
constexpr wchar_t kCmdVariable[] = L"KVR_CMD";
// The variables of vcvars64.bat a build cannot do without: the tools folder, and where clang finds
// the headers and lld-link the libraries.
constexpr const wchar_t* kToolVariables[] = {L"VCToolsInstallDir", L"INCLUDE", L"LIB"};
// Lines of vcvars64.bat's own output the setup log takes at most.
constexpr size_t kMostLoggedLines = 60;

std::vector<std::wstring> Entries(const BuildEnvironment& block) {
  std::vector<std::wstring> entries;
  size_t start = 0;
  while (start < block.size() && block[start] != L'\0') {
    size_t end = start;
    while (end < block.size() && block[end] != L'\0') ++end;
    entries.emplace_back(block.begin() + start, block.begin() + end);
    start = end + 1;
  }
  return entries;
}

void Append(BuildEnvironment& block, const std::wstring& entry) {
  block.insert(block.end(), entry.begin(), entry.end());
  block.push_back(L'\0');
}

// True when `entry` begins with `prefix`, ignoring ASCII letter case.
bool StartsWithNoCase(const std::wstring& entry, const std::wstring& prefix) {
  if (entry.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    wchar_t a = entry[i];
    wchar_t b = prefix[i];
    if (a < 128 && b < 128 ? std::towlower(a) != std::towlower(b) : a != b) return false;
  }
  return true;
}

// vcvars64.bat's own words, in the console's code page as cmd.exe writes them.
std::string ConsoleText(const std::string& bytes) {
  int size = MultiByteToWideChar(CP_OEMCP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring text(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_OEMCP, 0, bytes.data(), static_cast<int>(bytes.size()), text.data(), size);
  return util::WideToUtf8(text);
}

void LogFailedCapture(const std::string& reason, const std::string& said) {
  util::LogLine("vcvars64.bat did not set up the C++ tools (" + reason + "); it said:");
  size_t start = 0;
  for (size_t count = 0; start < said.size() && count < kMostLoggedLines; ++count) {
    size_t end = said.find('\n', start);
    if (end == std::string::npos) end = said.size();
    std::string line = said.substr(start, end - start);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    util::LogLine("  " + line);
    start = end + 1;
  }
}

// "a, b and c"
std::string NamesText(const std::vector<std::wstring>& names) {
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) {
    text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + util::WideToUtf8(names[i]);
  }
  return text;
}

}  // namespace

void ReadSetOutput(const std::string& output, BuildEnvironment& block) {
  std::wstring text(output.size() / 2, L'\0');
  for (size_t i = 0; i < text.size(); ++i) {
    text[i] = static_cast<wchar_t>(static_cast<unsigned char>(output[2 * i]) |
                                   static_cast<unsigned char>(output[2 * i + 1]) << 8);
  }
  block.clear();
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(L'\n', start);
    if (end == std::wstring::npos) end = text.size();
    std::wstring line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == L'\r') line.pop_back();
    if (line.empty() || line.front() == L'=' || line.find(L'=') == std::wstring::npos) continue;
    Append(block, line);
  }
  block.push_back(L'\0');
}

std::vector<std::wstring> MissingToolVariables(const BuildEnvironment& block) {
  std::vector<std::wstring> missing;
  for (const wchar_t* name : kToolVariables) {
    if (GetEnvVar(block, name).empty()) missing.push_back(name);
  }
  return missing;
}

bool CaptureBuildEnvironment(const std::filesystem::path& vcvars_path, BuildEnvironment& block,
                             std::atomic<bool>* cancel) {
  // vcvars64.bat ends with 1 whenever one of its helpers fails, a missing optional part included,
  // though what it set is usable: the variables decide, not its code. Its own output comes first,
  // in the console's code page, then a line no batch file prints, then `set` of a second cmd.exe in
  // UTF-16. Both cmd.exe come from the system folder, so that no program of that name beside ours
  // or on the batch file's PATH can stand in. The paths reach cmd.exe only through variables, which
  // it expands once, when it reads the line, between quotes: cmd would expand %NAME% in a path
  // written into the line, even between quotes, and no letters of the path (%, &, ^, parentheses)
  // can end or add a command.
  std::string marker = util::Format("KVR-VCVARS-DONE-%lu-%llu", GetCurrentProcessId(),
                                    static_cast<unsigned long long>(GetTickCount64()));
  std::wstring cmd = util::SystemToolPath(L"cmd.exe").wstring();
  std::wstring command_line = util::Quote(cmd) + L" /d /v:off /c \"\"%" + std::wstring(kBatchVariable) +
                              L"%\" 2>&1 & echo " + util::Utf8ToWide(marker) + L"& \"%" + kCmdVariable +
                              L"%\" /d /u /c set\"";
  BuildEnvironment environment =
      SetEnvVar(SetEnvVar(OwnEnvironment(), kBatchVariable, vcvars_path.wstring()), kCmdVariable, cmd);
  std::string output;
  int32_t code = util::RunProcess(command_line, environment.data(), {}, NORMAL_PRIORITY_CLASS, cancel, &output);
  if (cancel && cancel->load()) return false;
  size_t at = output.find(marker);
  if (at == std::string::npos) {
    LogFailedCapture(util::Format("cmd.exe ended with %d", static_cast<int>(code)), ConsoleText(output));
    return false;
  }
  size_t line_end = output.find('\n', at);
  BuildEnvironment captured;
  ReadSetOutput(line_end == std::string::npos ? std::string() : output.substr(line_end + 1), captured);
  std::vector<std::wstring> missing = MissingToolVariables(captured);
  if (!missing.empty()) {
    LogFailedCapture("no " + NamesText(missing), ConsoleText(output.substr(0, at)));
    return false;
  }
  block = std::move(captured);
  return true;
}

BuildEnvironment OwnEnvironment() {
  BuildEnvironment block;
  wchar_t* strings = GetEnvironmentStringsW();
  if (strings) {
    const wchar_t* end = strings;
    while (*end) end += wcslen(end) + 1;
    block.assign(static_cast<const wchar_t*>(strings), end + 1);
    FreeEnvironmentStringsW(strings);
  }
  if (block.size() < 2) block = {L'\0', L'\0'};
  return block;
}

BuildEnvironment WithPathPrefix(const BuildEnvironment& block, const std::wstring& folder) {
  BuildEnvironment result;
  bool replaced = false;
  for (const std::wstring& entry : Entries(block)) {
    if (StartsWithNoCase(entry, L"PATH=")) {
      Append(result, L"PATH=" + folder + L";" + entry.substr(5));
      replaced = true;
    } else {
      Append(result, entry);
    }
  }
  if (!replaced) Append(result, L"PATH=" + folder);
  result.push_back(L'\0');
  return result;
}

BuildEnvironment SetEnvVar(const BuildEnvironment& block, const std::wstring& name, const std::wstring& value) {
  BuildEnvironment result;
  for (const std::wstring& entry : Entries(block)) {
    if (!StartsWithNoCase(entry, name + L"=")) Append(result, entry);
  }
  Append(result, name + L"=" + value);
  result.push_back(L'\0');
  return result;
}

std::wstring GetEnvVar(const BuildEnvironment& block, const std::wstring& name) {
  for (const std::wstring& entry : Entries(block)) {
    if (StartsWithNoCase(entry, name + L"=")) return entry.substr(name.size() + 1);
  }
  return {};
}

}  // namespace toolchain
