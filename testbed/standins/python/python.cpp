// The SDK's Python running its shader converter:
//   python.exe -I <script> <game folder> <work folder> <output folder> --jobs=N [--extra=<folder>]
// It reports its steps as "progress find|convert done total" lines, takes in the game's saved .xsc
// files from --extra and writes <output folder>\shaders.dxil.pak.
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "standin.h"
#include "util/env.h"
#include "util/files.h"
#include "util/text.h"

namespace {

namespace fs = std::filesystem;

struct Job {
  fs::path script, game, work, output, extra;
  int jobs = 0;
};

bool ParseJob(const std::vector<std::wstring>& args, Job& job) {
  std::vector<std::wstring> positional;
  for (const std::wstring& arg : args) {
    if (arg.rfind(L"--jobs=", 0) == 0) {
      job.jobs = _wtoi(arg.c_str() + 7);
    } else if (arg.rfind(L"--extra=", 0) == 0) {
      job.extra = arg.substr(8);
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.size() != 4 || job.jobs < 1) return false;
  job.script = positional[0];
  job.game = positional[1];
  job.work = positional[2];
  job.output = positional[3];
  return true;
}

// Runs a copy of ourselves with the same arguments, as the converter's pool would, and waits for it.
int RunWorker(const std::vector<std::wstring>& args) {
  std::wstring command = util::Quote(util::ProgramPath().wstring()) + L" --worker";
  for (std::wstring arg : args) {
    // A backslash before the closing quote would escape it.
    if (!arg.empty() && arg.back() == L'\\') arg += L'\\';
    command += L" " + util::Quote(arg);
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
    standin::Print("error could not start a worker\n");
    return 1;
  }
  CloseHandle(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  return static_cast<int>(code);
}

std::vector<fs::path> SavedShaders(const fs::path& folder) {
  std::vector<fs::path> found;
  std::error_code error;
  if (folder.empty()) return found;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    if (util::AsciiLower(entry.path().extension().string()) == ".xsc") found.push_back(entry.path());
  }
  std::sort(found.begin(), found.end());
  return found;
}

int Convert(const Job& job) {
  int64_t step_ms = standin::SettingNumber(L"PYTHON_STEP_MS", 0);
  int shaders = static_cast<int>(standin::SettingNumber(L"PYTHON_SHADERS", 8));
  for (int i = 1; i <= shaders; ++i) {
    standin::Wait(step_ms);
    standin::Print(util::Format("progress find %d %d\n", i, shaders));
  }
  std::vector<fs::path> saved = SavedShaders(job.extra);
  int total = shaders + static_cast<int>(saved.size());
  std::string pack = util::Format("KVRTB shader pack\nbuilt-in %d\n", shaders);
  for (int i = 1; i <= total; ++i) {
    standin::Wait(step_ms);
    std::string name = i <= shaders ? util::Format("builtin_%03d", i) : saved[i - shaders - 1].stem().string();
    if (i > shaders) pack += "saved " + name + " " + std::to_string(util::ReadFileText(saved[i - shaders - 1]).size()) + "\n";
    util::WriteFileText(job.work / L"shaders_native" / util::Utf8ToWide(name + ".dxil"), "dxil " + name + "\n");
    standin::Print(util::Format("progress convert %d %d\n", i, total));
  }
  std::istringstream errors(util::WideToUtf8(standin::Setting(L"PYTHON_ERRORS")));
  for (std::string text; std::getline(errors, text, '|');) standin::Print("error " + text + "\n");
  int code = static_cast<int>(standin::SettingNumber(L"PYTHON_EXIT_CODE", 0));
  if (code == 0 && !util::WriteFileText(job.output / L"shaders.dxil.pak", pack)) {
    standin::Print("error cannot write the shader pack\n");
    return 1;
  }
  return code;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::vector<std::wstring> args(argv + 1, argv + argc);
  bool worker = !args.empty() && args[0] == L"--worker";
  if (worker) args.erase(args.begin());
  if (args.empty() || args[0] != L"-I") {
    standin::PrintError("the shader tools run only in isolated mode (-I)\n");
    return 2;
  }
  std::vector<std::wstring> original = args;
  args.erase(args.begin());
  Job job;
  if (!ParseJob(args, job)) {
    standin::PrintError("usage: python -I prepare_shaders.py GAME WORK OUTPUT --jobs=N [--extra=FOLDER]\n");
    return 2;
  }
  if (!fs::exists(job.script)) {
    standin::PrintError("python: can't open file '" + util::WideToUtf8(job.script.wstring()) + "'\n");
    return 2;
  }
  if (!fs::is_directory(job.game) || !fs::is_directory(job.work)) {
    standin::Print("error the game folder or the work folder is missing\n");
    return 1;
  }
  if (worker) {
    util::WriteFileText(job.work / L"worker.pid", std::to_string(GetCurrentProcessId()));
  } else if (standin::SettingNumber(L"PYTHON_WORKER", 0) != 0) {
    return RunWorker(original);
  }
  return Convert(job);
}
