/*
 * Prepares the native renderer's shaders for build stage 4 and for the launcher by running the
 * converter script from <sdk>\shadertools with its bundled Python. PrepareShaders runs it once
 * while a reader thread polls shaders.log and maps its progress lines into a slice of the stage
 * fraction, and ConverterFailure turns a failed run into a reason. PrepareShaderStage skips all of
 * this when shaders.ok matches and the pack exists. Otherwise it converts, starts the game through
 * CollectRun to save the shaders it makes, and converts again with those added. A converter
 * failure only sets the build's note, but cancellation or a thread that will not start fails the
 * build.
 */
#include "builder/shaders.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "builder/shader_collection.h"
#include "toolchain/tools_discovery.h"
#include "util/file_system.h"
#include "util/files.h"
#include "util/process.h"
#include "util/text.h"
#include "util/thread.h"

namespace builder {
namespace {

// This is the failure text when stage 4 is cancelled.
constexpr const char* kCancelled = "Cancelled (finished parts are kept; building again continues).";

std::filesystem::path ToolsFolder(const Paths& paths) {
  return paths.sdk_dir / L"shadertools";
}

bool HasShaderTools(const Paths& paths) {
  std::error_code ec;
  // Both the script and the bundled python.exe must be regular files; otherwise no converter run
  // is attempted.
  return std::filesystem::is_regular_file(ToolsFolder(paths) / L"prepare_shaders.py", ec) &&
         std::filesystem::is_regular_file(ToolsFolder(paths) / L"python" / L"python.exe", ec);
}

std::filesystem::path PackPath(const Paths& paths) {
  return paths.game_dir / L"native_shaders" / L"shaders.dxil.pak";
}

void ApplyProgress(Progress& progress, const ConverterProgress& read, float from, float to) {
  if (!read.valid) return;
  progress.shaders_done = read.shaders_done;
  progress.shaders_total = read.shaders_total;
  // With from 0, to 0.86 and local 0.5, the stage fraction becomes 0.43.
  progress.stage_fraction = static_cast<float>(from + (to - from) * read.local);
}

// The converter's work folder keeps its intermediate results only for the package that made them.
void KeepWorkForVersion(const Paths& paths, const std::string& version) {
  std::filesystem::path work = paths.build_dir / L"shaders";
  // When converted_by.txt already holds this version, earlier intermediate results are reused;
  // otherwise shaders_native is deleted and the version is recorded.
  if (util::ReadFileText(work / L"converted_by.txt") == version) return;
  util::RemoveTree(work / L"shaders_native");
  util::WriteFileText(work / L"converted_by.txt", version);
}

// The game's own shaders, taken in by a second converter run. Empty, or the converter's failure.
std::string CollectAndConvert(const Paths& paths, const BuildLog& log, const ShaderStageInput& input) {
  Progress& progress = log.progress;
  log.Line("starting the game once, silent and out of sight, to collect the shaders it makes itself");
  int saved = 0;
  // There are up to three starts, ending after the first one that leaves any saved shader, or on
  // cancel.
  for (int start = 1; start <= 3 && saved == 0; ++start) {
    if (progress.cancel) break;
    saved = CollectRun(paths, progress);
    log.Line(util::Format("the game saved %d shaders (start %d)", saved, start));
  }
  if (saved == 0 || progress.cancel) {
    if (saved == 0) log.Line("none saved: the launcher converts them before a later start instead");
    return {};
  }
  // The second converter run fills the last slice, 0.93 to 1, after CollectRun's 0.86 to 0.93.
  return PrepareShaders(paths, input.jobs, progress, *input.environment, 0.93f, 1.0f);
}

}  // namespace

std::filesystem::path NewShadersFolder(const std::filesystem::path& game_dir) {
  return game_dir / L"UserData" / L"cache" / L"shaders_new";
}

int CountNewShaders(const std::filesystem::path& game_dir) {
  int count = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(NewShadersFolder(game_dir), ec), end; !ec && it != end; it.increment(ec)) {
    if (util::AsciiLower(util::WideToUtf8(it->path().extension().wstring())) == ".xsc") ++count;
  }
  return count;
}

std::wstring ConverterCommandLine(const Paths& paths, int jobs, bool with_extra) {
  std::filesystem::path tools = ToolsFolder(paths);
  // -I runs Python in isolated mode, which ignores PYTHON* environment variables and the user's
  // site packages.
  std::wstring line = util::Quote((tools / L"python" / L"python.exe").wstring()) + L" -I " +
                      util::Quote((tools / L"prepare_shaders.py").wstring()) + L" " +
                      util::Quote(paths.game_dir.wstring()) + L" " + util::Quote((paths.build_dir / L"shaders").wstring()) +
                      L" " + util::Quote((paths.game_dir / L"native_shaders").wstring()) +
                      L" --jobs=" + std::to_wstring(std::max(1, jobs));
  // The option and its folder are quoted together so they pass as one argument.
  if (with_extra) line += L" " + util::Quote(L"--extra=" + NewShadersFolder(paths.game_dir).wstring());
  return line;
}

ConverterProgress ReadConverterProgress(const std::string& log) {
  ConverterProgress result;
  size_t at = log.rfind("progress ");
  if (log.size() < 9 || at == std::string::npos) return result;
  // The line may still be growing: sscanf stops at the end of the text like at any other mismatch.
  char word[32] = {};
  int done = 0;
  int total = 0;
  // Fewer than three fields, or a total of 0 or less, leaves valid false, so ApplyProgress changes
  // nothing.
  if (std::sscanf(log.c_str() + at, "progress %31s %d %d", word, &done, &total) != 3 || total <= 0) return result;
  double share = static_cast<double>(done) / total;
  result.valid = true;
  // The find phase fills the first 12% of the slice, and any other word fills 12% to 98% and sets
  // the counts; for example, "progress convert 50 200" gives 0.12 + 0.25 * 0.86 = 0.335.
  if (std::string(word) == "find") {
    result.local = share * 0.12;
  } else {
    result.local = 0.12 + share * 0.86;
    result.shaders_done = done;
    result.shaders_total = total;
  }
  return result;
}

std::string ConverterFailure(const std::string& log, int exit_code, const std::string& log_path) {
  std::string reason = util::Format("the converter stopped with code %d", exit_code);
  // A log ending in "error missing file\n" gives "missing file; see <log path>".
  size_t at = log.size() > 5 ? log.rfind("error ") : std::string::npos;
  if (at != std::string::npos) {
    size_t begin = at + 6;
    size_t end = log.find_first_of("\r\n", begin);
    // The reason runs to the end of that line, or to the end of the log when no line break
    // follows.
    reason = log.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
  }
  return reason + "; see " + log_path;
}

std::string PrepareShaders(const Paths& paths, int jobs, Progress& progress,
                           const toolchain::BuildEnvironment& environment, float from, float to) {
  std::error_code ignored;
  std::filesystem::create_directories(paths.build_dir / L"shaders", ignored);
  std::filesystem::path log_file = paths.build_dir / L"shaders.log";
  // The old log is removed so the reader never shows a previous run's progress.
  std::filesystem::remove(log_file, ignored);

  std::atomic<bool> running{true};
  // A last read once the converter has ended keeps its final counts, however briefly it ran.
  std::thread reader;
  bool started = util::StartThread(reader, [&] {
    // last is taken before the read, so after running turns false the loop makes exactly one more
    // read and then exits.
    for (bool last = false; !last;) {
      last = !running;
      ApplyProgress(progress, ReadConverterProgress(util::ReadFileText(log_file)), from, to);
      // The reader waits up to 300 ms between reads in 10 ms steps, cutting the wait short once
      // running is cleared.
      for (int waited = 0; waited < 300 && running; waited += 10) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
  });
  if (!started) return util::kThreadStartFailed;
  // Saved shaders are passed to the converter only when their folder exists.
  bool with_extra = std::filesystem::is_directory(NewShadersFolder(paths.game_dir), ignored);
  toolchain::BuildEnvironment block = toolchain::WithPathPrefix(environment, paths.game_dir.wstring());
  int32_t code = util::RunProcess(ConverterCommandLine(paths, jobs, with_extra), block.data(), log_file,
                                  BELOW_NORMAL_PRIORITY_CLASS, &progress.cancel, nullptr, ToolsFolder(paths));
  // running is cleared only after the converter returns, and join waits for the reader's final
  // read.
  running = false;
  reader.join();

  // Cancel is checked before the exit code, so a stopped run reports "Cancelled." whatever code it
  // left.
  if (progress.cancel) return "Cancelled.";
  if (code == 0) return {};
  return ConverterFailure(util::ReadFileText(log_file), code, util::WideToUtf8(log_file.wstring()));
}

void ShaderFailure(const BuildLog& log, const std::string& reason) {
  log.Line("shaders: " + reason);
  // The note is replaced under the mutex, so Note never returns a partly written text.
  std::lock_guard<std::mutex> lock(log.progress.mutex);
  log.progress.note = "The native renderer's shaders could not be prepared (" + reason +
                      "). The game still runs, with its compatibility renderer; Update or repair tries again.";
}

int PrepareShaderStage(const Paths& paths, const BuildLog& log, const ShaderStageInput& input) {
  Progress& progress = log.progress;
  log.SetStage(4);
  {
    std::lock_guard<std::mutex> lock(progress.mutex);
    progress.note.clear();
  }
  // The stamp ties the prepared shaders to both the game's hash and the package version, so a
  // change in either redoes the work.
  std::string stamp = input.xex_sha1 + "\n" + input.package_version + "\n";
  std::filesystem::path stamp_file = paths.build_dir / L"shaders.ok";
  std::error_code ignored;
  if (!paths.prepare_shaders) {
    log.Line("shader preparation skipped");
    return 0;
  }
  if (!HasShaderTools(paths)) {
    ShaderFailure(log, "this setup has no shader tools");
    return 0;
  }
  if (util::ReadFileText(stamp_file) == stamp && std::filesystem::exists(PackPath(paths), ignored)) {
    log.Line("shaders already prepared");
    return 0;
  }
  // The stamp is removed before any work, so a run that is interrupted or fails never leaves it in
  // place.
  std::filesystem::remove(stamp_file, ignored);
  KeepWorkForVersion(paths, input.package_version);

  std::string error = PrepareShaders(paths, input.jobs, progress, *input.environment, 0.0f, 0.86f);
  // The game is started only when the first conversion succeeded and nothing was cancelled.
  if (error.empty() && !progress.cancel) error = CollectAndConvert(paths, log, input);
  if (progress.cancel) {
    log.Fail(kCancelled);
    return 4;
  }
  // The converter ran or not; a thread the system would not start is a failure of the build itself.
  if (error == util::kThreadStartFailed) {
    log.Fail(error);
    return 4;
  }
  if (!error.empty()) {
    ShaderFailure(log, error);
  } else {
    // The stamp is written only on full success, so a later build with the same stamp and an
    // existing pack skips this stage.
    util::WriteFileText(stamp_file, stamp);
    log.Line("shaders prepared");
  }
  // Converter failures still return 0, so the build succeeds with the note left by ShaderFailure.
  return 0;
}

bool AddSavedShaders(const Paths& paths, int jobs, Progress& progress, std::string& error) {
  StartProgress(progress, 4);
  if (!HasShaderTools(paths)) {
    error = "the setup package this game was built with is gone";
  } else {
    toolchain::ToolsInfo tools = toolchain::DiscoverTools(0, &progress.cancel);
    toolchain::BuildEnvironment environment;
    // Without a ready C++ toolchain or a captured environment, the converter runs in this
    // process's own environment.
    if (!tools.cpp_ready || !toolchain::CaptureBuildEnvironment(tools.vcvars_path, environment, &progress.cancel)) {
      environment = toolchain::OwnEnvironment();
    }
    error = progress.cancel ? "Cancelled." : PrepareShaders(paths, jobs, progress, environment, 0.0f, 1.0f);
  }
  progress.AddLine(error.empty() ? "saved shaders added" : "saved shaders: " + error);
  // succeeded and running are stored before done, so a reader that sees done also sees the result.
  progress.succeeded = error.empty();
  progress.running = false;
  progress.done = true;
  return progress.succeeded;
}

}  // namespace builder
