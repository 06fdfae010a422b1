/*
 * Runs a whole build in a fixed order: lock the work folder, start build.log, load the setup
 * package, prepare the tools and their environment, then the game files, translation, compile,
 * link and shaders. Any step that fails returns its result code at once. The environment feeds
 * every later step, the translated parts go to both compile and link, and one BuildFacts is
 * carried from compile to link inside the CompileContext.
 */
#include "builder/build_game.h"

#include <atomic>
#include <chrono>

#include "builder/compile.h"
#include "builder/link.h"
#include "builder/shaders.h"
#include "builder/translation.h"
#include "builder/work_lock.h"
#include "gamecopy/game_files.h"
#include "gamecopy/setup_package.h"
#include "toolchain/build_environment.h"
#include "toolchain/tools_discovery.h"
#include "util/text.h"

namespace builder {
namespace {

// Zeroes the part counters as well as what StartProgress sets, so a Progress reused from an
// earlier build shows none of its counts.
void Reset(Progress& progress) {
  StartProgress(progress, 0);
  progress.parts_done = 0;
  progress.parts_total = 0;
}

std::string Utf8(const std::filesystem::path& path) {
  return util::WideToUtf8(path.wstring());
}

// Finds the C++ tools, unless the caller just did, and captures their environment. 0, or 3 (4 when
// cancelled) after log.Fail.
int PrepareTools(const BuildLog& log, const gamecopy::SetupPackage& package, const toolchain::ToolsInfo* found_tools,
                 toolchain::ToolsInfo& tools, toolchain::BuildEnvironment& environment) {
  std::atomic<bool>* cancel = &log.progress.cancel;
  // A caller's discovery result is copied into `tools`, which spares a second search; otherwise
  // discovery runs here and can be cancelled.
  tools = found_tools ? *found_tools : toolchain::DiscoverTools(package.min_tools_minor, cancel);
  bool usable = toolchain::ToolsUsable(tools);
  // Capture runs only for usable tools with no pending cancel. The cancel flag is checked first
  // below, so a cancel during discovery or capture returns 4 even when the tools were also
  // missing.
  bool captured = usable && !*cancel && toolchain::CaptureBuildEnvironment(tools.vcvars_path, environment, cancel);
  if (*cancel) {
    log.Fail("Cancelled.");
    return 4;
  }
  if (!usable) {
    log.Fail(tools.problem.empty() ? "The C++ tools were not found." : tools.problem);
    return 3;
  }
  if (!captured) {
    log.Fail("Could not set up the C++ tools: vcvars64.bat did not give what a build needs; what it said is in the "
             "setup log.");
    return 3;
  }
  log.Line("C++ tools " + tools.tools_version + ", clang " + tools.clang_version + " at " + Utf8(tools.clang_path));
  return 0;
}

}  // namespace

int BuildGame(const Paths& paths, int jobs, Progress& progress, const toolchain::ToolsInfo* found_tools) {
  Reset(progress);
  // Before anything is touched: a second build in the same work folder would delete the sources and
  // objects the first one's compilers read.
  WorkLock lock;
  std::string locked_out;
  // A locked-out build reports only through progress. build.log is not removed or opened until the
  // lock is held, so the running build's log stays intact.
  if (!LockWorkFolder(paths.build_dir, lock, locked_out)) {
    progress.AddLine("FAILED: " + locked_out);
    FailProgress(progress, locked_out);
    return 4;
  }
  std::error_code ignored;
  std::filesystem::create_directories(paths.game_dir, ignored);
  std::filesystem::remove(paths.build_dir / L"build.log", ignored);
  auto start = std::chrono::steady_clock::now();
  BuildLog log{progress, paths.build_dir / L"build.log"};

  gamecopy::SetupPackage package = gamecopy::LoadSetupPackage(paths.sdk_dir);
  if (!package.problem.empty()) {
    log.Fail(package.problem);
    return 4;
  }
  log.Line("KVR Setup " + package.package_version + ": building into " + Utf8(paths.game_dir));

  toolchain::ToolsInfo tools;
  toolchain::BuildEnvironment environment;
  if (int result = PrepareTools(log, package, found_tools, tools, environment)) return result;

  log.SetStage(0);
  std::string xex_sha1;
  if (int result = gamecopy::PrepareGameFiles(paths, log, xex_sha1)) return result;

  std::vector<std::filesystem::path> parts;
  if (!TranslateGame(paths, log, environment, package.package_version, xex_sha1, parts)) return 4;
  BuildFacts facts;
  CompileContext context{tools, environment, progress, facts};
  if (!CompileParts(paths, log, context, parts, jobs)) return 4;
  if (!LinkGame(paths, log, context, parts)) return 4;
  if (int result = PrepareShaderStage(paths, log, {jobs, xex_sha1, package.package_version, &environment})) {
    return result;
  }
  // However the shader stage ended (skipped, already done, a note), its slice is full.
  progress.stage_fraction = 1.0f;

  // Example: 5,400 seconds of steady-clock time gives 90.0, which is logged as "built in 90
  // minutes".
  double minutes = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / 60.0;
  log.Line(util::Format("Done: built in %.0f minutes", minutes));
  // These flags are set only here; every failing path ends through log.Fail or FailProgress
  // instead.
  progress.succeeded = true;
  progress.running = false;
  progress.done = true;
  return 0;
}

}  // namespace builder
