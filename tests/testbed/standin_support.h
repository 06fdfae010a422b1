#pragma once

#include <windows.h>

#include <filesystem>
#include <string>

#include "support/scoped_env.h"
#include "util/env.h"
#include "util/files.h"
#include "util/process.h"
#include "util/text.h"

// A stand-in program of the testbed, built beside the test programs.
inline std::filesystem::path StandinPath(const wchar_t* file_name) {
  return util::ProgramFolder() / L"testbed" / file_name;
}

struct StandinRun {
  int32_t code = -1;
  std::string output;
};

// Runs a stand-in with `arguments`, capturing what it prints.
inline StandinRun RunStandin(const wchar_t* file_name, const std::wstring& arguments,
                             const std::filesystem::path& working_folder = {}) {
  StandinRun run;
  run.code = util::RunProcess(util::Quote(StandinPath(file_name).wstring()) + L" " + arguments, nullptr, {},
                              NORMAL_PRIORITY_CLASS, nullptr, &run.output, working_folder);
  return run;
}

// A path as the build writes it into response files: UTF-8, forward slashes, between double quotes.
inline std::string QuotedForward(const std::filesystem::path& path) {
  std::string text = util::WideToUtf8(path.wstring());
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  return "\"" + text + "\"";
}
