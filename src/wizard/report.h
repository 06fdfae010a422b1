#pragma once

#include <windows.h>

#include <filesystem>
#include <string>

#include "wizard/app.h"

namespace wizard {

// What a report of a failed build is made of, for a player to send to whoever helps.
struct ReportFacts {
  std::string version;  // the program's
  std::string windows;  // Windows' version
  std::string tools;    // the C++ tools line
  std::string error;    // the build's error text
  std::filesystem::path build_log;
  std::filesystem::path setup_log;
};

// How many lines of the end of build.log and of the setup log a report holds.
inline constexpr size_t kReportTailLines = 200;

// The last `count` lines of `text`, joined with LF; a CR before a line end is dropped.
std::string LastLines(const std::string& text, size_t count);

// The log a failure message names, as in "Compiling a.cpp failed (code 1); see C:\work\a.log"; empty
// when it names none.
std::filesystem::path FailedStepLog(const std::string& error);

// The report's text: the versions, the tools line and the error, then the end of build.log, the
// whole log of the failed step when the error names one, and the end of the setup log. Each log is
// read as it stands now; one that cannot be read says so.
std::string ReportText(const ReportFacts& facts);

// "KVRSetup report 2026-12-14 09-05-03.txt": a local date and time that is valid in a file name.
std::wstring ReportFileName(const SYSTEMTIME& local_time);

// "Windows 10.0.22631", from the system itself rather than what it tells an old program.
std::string WindowsVersionText();

// The tools line as the setup page shows it, or what it said was missing.
std::string ToolsLine(const toolchain::ToolsInfo& tools);

ReportFacts ReportFactsOf(App& app);

// Writes the report of the App's failed build on the user's Desktop. Its path, or empty with
// `error` set to one sentence.
std::filesystem::path WriteReport(App& app, std::string& error);

// Explorer's arguments that open the folder of `file` with the file selected.
std::wstring ExplorerSelectArguments(const std::filesystem::path& file);

// "Copy a report": SaveAndCopyReport, then the file shown in Explorer.
void CopyReport(App& app);

// What "Copy a report" does before it shows the file: the report's text goes on the clipboard and
// into a file on the Desktop, and `report_note` says both. Returns the file; empty when none was saved.
std::filesystem::path SaveAndCopyReport(App& app);

}  // namespace wizard
