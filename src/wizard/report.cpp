#include "wizard/report.h"

#include <knownfolders.h>
#include <shellapi.h>

#include <mutex>
#include <vector>

#include "util/env.h"
#include "util/file_system.h"
#include "util/files.h"
#include "util/log.h"
#include "util/text.h"
#include "wizard/clipboard.h"
#include "wizard/texts.h"
#include "wizard/window.h"

namespace wizard {
namespace {

namespace fs = std::filesystem;

constexpr char kSeeLog[] = "; see ";

std::string Utf8(const fs::path& path) {
  return util::WideToUtf8(path.wstring());
}

// One section: a heading line naming the file, then its text or why there is none.
std::string Section(const std::string& heading, const fs::path& file, const std::string& text) {
  std::string body = text.empty() ? "(missing or empty)" : text;
  return "\n==== " + heading + ": " + Utf8(file) + "\n" + body + "\n";
}

void ShowInExplorer(const fs::path& file) {
  wchar_t windows[MAX_PATH];
  UINT length = GetWindowsDirectoryW(windows, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return;
  // Explorer by its full path, with no command processor between: the path goes over as it is.
  fs::path explorer = fs::path(std::wstring(windows, length)) / L"explorer.exe";
  std::wstring arguments = ExplorerSelectArguments(file);
  ShellExecuteW(MainWindow.hwnd, L"open", explorer.c_str(), arguments.c_str(), nullptr, SW_SHOWNORMAL);
}

}  // namespace

std::string LastLines(const std::string& text, size_t count) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  size_t first = lines.size() > count ? lines.size() - count : 0;
  std::string out;
  for (size_t i = first; i < lines.size(); ++i) out += (i > first ? "\n" : "") + lines[i];
  return out;
}

fs::path FailedStepLog(const std::string& error) {
  // The path comes last and may itself hold "; see "; the sentence before it never does.
  size_t at = error.find(kSeeLog);
  if (at == std::string::npos) return {};
  fs::path log = util::Utf8ToWide(error.substr(at + sizeof(kSeeLog) - 1));
  return log.is_absolute() ? log : fs::path();
}

std::string ReportText(const ReportFacts& facts) {
  std::string text = "KVRSetup report\n";
  text += "Program version: " + facts.version + "\n";
  text += "Windows: " + facts.windows + "\n";
  text += "C++ tools: " + facts.tools + "\n";
  text += "Error: " + facts.error + "\n";
  text += Section(util::Format("build.log, the last %zu lines", kReportTailLines), facts.build_log,
                  LastLines(util::ReadFileText(facts.build_log), kReportTailLines));
  fs::path step_log = FailedStepLog(facts.error);
  // The translator writes into build.log itself, which is in the report already.
  if (!step_log.empty() && !util::SameFile(step_log, facts.build_log)) {
    text += Section("The failed step's log", step_log, LastLines(util::ReadFileText(step_log), SIZE_MAX));
  }
  text += Section(util::Format("Setup log, the last %zu lines", kReportTailLines), facts.setup_log,
                  LastLines(util::ReadFileText(facts.setup_log), kReportTailLines));
  // Read by people, most often in Notepad.
  return util::WithCrLf(text);
}

std::wstring ReportFileName(const SYSTEMTIME& local_time) {
  return util::Utf8ToWide(util::Format("KVRSetup report %04d-%02d-%02d %02d-%02d-%02d.txt", local_time.wYear,
                                       local_time.wMonth, local_time.wDay, local_time.wHour, local_time.wMinute,
                                       local_time.wSecond));
}

std::string WindowsVersionText() {
  // GetVersionEx answers what the program's manifest declares; ntdll tells the truth.
  using RtlGetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOW*);
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  auto get_version = ntdll ? reinterpret_cast<RtlGetVersionFunction>(
                                 reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")))
                           : nullptr;
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof(info);
  if (!get_version || get_version(&info) != 0) return "unknown";
  return util::Format("Windows %lu.%lu.%lu", info.dwMajorVersion, info.dwMinorVersion, info.dwBuildNumber);
}

std::string ToolsLine(const toolchain::ToolsInfo& tools) {
  if (tools.cpp_ready) return "Microsoft C++ " + tools.tools_version + kSeparator + "clang " + tools.clang_version;
  return tools.problem.empty() ? "not found" : tools.problem;
}

ReportFacts ReportFactsOf(App& app) {
  ReportFacts facts;
  facts.version = app.version;
  facts.windows = WindowsVersionText();
  {
    std::lock_guard<std::mutex> guard(app.lock);
    facts.tools = ToolsLine(app.tools);
  }
  facts.error = app.progress.Error();
  facts.build_log = app.manifest.build_dir / L"build.log";
  facts.setup_log = util::LogFilePath();
  return facts;
}

namespace {

fs::path WriteReportText(const std::string& text, std::string& error) {
  fs::path desktop = util::KnownFolder(FOLDERID_Desktop);
  if (desktop.empty()) {
    error = "Could not find your Desktop folder to save the report in.";
    return {};
  }
  SYSTEMTIME now;
  GetLocalTime(&now);
  fs::path file = desktop / ReportFileName(now);
  if (!util::WriteFileText(file, text)) {
    error = "Could not write the report to " + Utf8(file) + ".";
    return {};
  }
  return file;
}

}  // namespace

fs::path WriteReport(App& app, std::string& error) { return WriteReportText(ReportText(ReportFactsOf(app)), error); }

std::wstring ExplorerSelectArguments(const fs::path& file) {
  return L"/select," + util::Quote(file.wstring());
}

fs::path SaveAndCopyReport(App& app) {
  std::string text = ReportText(ReportFactsOf(app));
  bool copied = CopyToClipboard(text);
  std::string error;
  fs::path file = WriteReportText(text, error);
  app.report_failed = file.empty() && !copied;
  if (file.empty()) {
    app.report_note = copied ? "Copied; paste it where you ask for help. " + error : error;
  } else {
    app.report_note = std::string(copied ? "Copied; paste it where you ask for help. " : "") +
                      "Saved on your Desktop as \"" + Utf8(file.filename()) + "\".";
  }
  return file;
}

void CopyReport(App& app) {
  fs::path file = SaveAndCopyReport(app);
  if (!file.empty()) ShowInExplorer(file);
}

}  // namespace wizard
