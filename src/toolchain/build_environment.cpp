#include "toolchain/build_environment.h"

#include <windows.h>

#include <cwctype>

#include "util/process.h"
#include "util/text.h"

namespace toolchain {
namespace {

constexpr wchar_t kToolsFolderEntry[] = L"VCToolsInstallDir=";
constexpr wchar_t kBatchVariable[] = L"KVR_VCVARS_BAT";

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

}  // namespace

bool ReadSetOutput(const std::string& output, BuildEnvironment& block) {
  std::wstring text(output.size() / 2, L'\0');
  for (size_t i = 0; i < text.size(); ++i) {
    text[i] = static_cast<wchar_t>(static_cast<unsigned char>(output[2 * i]) |
                                   static_cast<unsigned char>(output[2 * i + 1]) << 8);
  }
  block.clear();
  bool names_tools = false;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(L'\n', start);
    if (end == std::wstring::npos) end = text.size();
    std::wstring line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == L'\r') line.pop_back();
    if (line.empty() || line.front() == L'=' || line.find(L'=') == std::wstring::npos) continue;
    Append(block, line);
    if (StartsWithNoCase(line, kToolsFolderEntry)) names_tools = true;
  }
  block.push_back(L'\0');
  return names_tools;
}

bool CaptureBuildEnvironment(const std::filesystem::path& vcvars_path, BuildEnvironment& block,
                             std::atomic<bool>* cancel) {
  // cmd.exe comes from the system folder so that no program of that name beside ours can stand in.
  // The batch file's path reaches it only through a variable that cmd expands once, between quotes:
  // cmd would expand %NAME% in a path written into the line, even between quotes, and no letters
  // of the path (%, &, ^, parentheses) can end or add a command.
  std::wstring command_line = util::Quote(util::SystemToolPath(L"cmd.exe").wstring()) +
                              L" /d /v:off /u /c \"\"%" + std::wstring(kBatchVariable) + L"%\" >nul 2>&1 && set\"";
  BuildEnvironment environment = SetEnvVar(OwnEnvironment(), kBatchVariable, vcvars_path.wstring());
  std::string output;
  if (util::RunProcess(command_line, environment.data(), {}, NORMAL_PRIORITY_CLASS, cancel, &output) != 0) return false;
  if (output.size() <= 1) return false;
  return ReadSetOutput(output, block);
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
