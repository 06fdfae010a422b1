#include "cli/prepare.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "builder/build_game.h"
#include "builder/build_plan.h"
#include "gamecopy/setup_package.h"
#include "install/game_folder.h"
#include "install/location.h"
#include "install/manifest.h"
#include "toolchain/tools_discovery.h"
#include "toolchain/tools_installer.h"
#include "util/env.h"
#include "util/log.h"
#include "util/stay_awake.h"
#include "util/text.h"
#include "util/thread.h"

namespace cli {
namespace {

std::filesystem::path AbsoluteOr(const std::string& value, const std::filesystem::path& fallback) {
  if (value.empty()) return fallback;
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(util::Utf8ToWide(value), ec);
  return ec ? std::filesystem::path(util::Utf8ToWide(value)) : absolute;
}

// Makes sure the C++ tools are there, starting Microsoft's installer unless told not to. `tools` gets
// what discovery found, so the build does not look again.
int EnsureTools(const Args& args, int32_t min_tools_minor, toolchain::ToolsInfo& tools) {
  tools = toolchain::DiscoverTools(min_tools_minor);
  if (toolchain::ToolsUsable(tools)) return kExitOk;
  if (args.Has("no-tools-install")) {
    WriteLine("error " + tools.problem);
    return kExitToolsMissing;
  }
  WriteLine("note " + tools.problem + " Starting Microsoft's installer.");
  std::string error;
  if (!toolchain::RunToolsFix(tools, [](const std::string& status) { WriteLine("note " + status); }, error)) {
    WriteLine("error " + error);
    return kExitToolsMissing;
  }
  tools = toolchain::DiscoverTools(min_tools_minor);
  if (toolchain::ToolsUsable(tools)) return kExitOk;
  WriteLine("error " + (tools.problem.empty() ? std::string("The C++ tools are still missing.") : tools.problem));
  return kExitToolsMissing;
}

// Runs the build on its own thread and reports its progress until it ends. Returns its result.
int RunBuild(const builder::Paths& paths, int jobs, const toolchain::ToolsInfo& tools, builder::Progress& progress) {
  int result = kExitOther;
  std::thread build;
  if (!util::StartThread(build, [&] { result = builder::BuildGame(paths, jobs, progress, &tools); })) {
    builder::FailProgress(progress, util::kThreadStartFailed);
    return kExitOther;
  }
  float last_fraction = -1.0f;
  int last_stage = -1;
  while (!progress.done) {
    float fraction = builder::OverallFraction(progress);
    int stage = progress.stage;
    if (ProgressLineDue(fraction, stage, last_fraction, last_stage)) {
      WriteLine(ProgressLine(fraction, stage));
      last_fraction = fraction;
      last_stage = stage;
    }
    // A quarter of a second between reports, but the end of the build is noticed at once.
    for (int slice = 0; slice < 25 && !progress.done; ++slice) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  build.join();
  return result;
}

}  // namespace

int Prepare(const Args& args) {
  // The tools installer and the build together take the better part of an hour.
  util::StayAwake awake;
  std::filesystem::path source = util::Utf8ToWide(args.Value("game"));
  std::filesystem::path sdk_dir = gamecopy::SdkFolder();
  std::filesystem::path game_dir = AbsoluteOr(args.Value("install"), util::ProgramFolder() / L"game");
  std::filesystem::path build_dir = AbsoluteOr(args.Value("work"), install::DefaultBuildFolder());

  // Made on its own first: making the logs folder would make it with whatever access its parent passes on.
  util::FsResult game_folder = install::CreateGameFolder(game_dir);
  if (!game_folder.ok) {
    WriteLine("error Could not create the game folder " + game_folder.message);
    return kExitOther;
  }
  std::error_code ignored;
  std::filesystem::create_directories(game_dir / L"UserData" / L"logs", ignored);
  util::SetLogFile(game_dir / L"UserData" / L"logs" / L"setup.log");
  util::LogLine("---- prepare: " + util::WideToUtf8(GetCommandLineW()));

  std::error_code ec;
  if (source.empty() && std::filesystem::exists(game_dir / L"Default.xex", ec)) source = game_dir;
  if (source.empty() || !std::filesystem::exists(source, ec)) {
    WriteLine("error The game was not given (--game=<your .iso, or the folder with Default.xex>).");
    return kExitNoGameCopy;
  }
  gamecopy::SetupPackage package = gamecopy::LoadSetupPackage(sdk_dir);
  if (!package.problem.empty()) {
    WriteLine("error " + package.problem);
    return kExitOther;
  }
  toolchain::ToolsInfo tools;
  if (int result = EnsureTools(args, package.min_tools_minor, tools)) return result;

  int jobs = JobsOption(args.Value("jobs"), builder::DefaultJobs());
  builder::Paths paths{sdk_dir, game_dir, build_dir, source, !args.Has("no-shaders")};
  builder::Progress progress;
  int result = RunBuild(paths, jobs, tools, progress);
  if (result != 0) {
    WriteLine("error " + progress.Error());
    return result;
  }

  install::InstallManifest manifest;
  manifest.folder = game_dir;
  manifest.build_dir = build_dir;
  manifest.source = source;
  manifest.version = package.package_version;
  manifest.by_launcher = true;
  // Without its manifest the game is not installed for the program that drives us.
  if (!install::WriteInstallManifest(manifest)) {
    WriteLine("error Could not write setup.ini into " + util::WideToUtf8(game_dir.wstring()) + ".");
    return kExitOther;
  }
  if (std::string note = progress.Note(); !note.empty()) WriteLine("note " + note);
  WriteLine("progress 1.000 Ready to play");
  return kExitOk;
}

void WriteLine(const std::string& text) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (!out || out == INVALID_HANDLE_VALUE) return;
  std::string line = text + "\n";
  DWORD written = 0;
  WriteFile(out, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

int JobsOption(const std::string& value, int automatic) {
  long long jobs = std::strtoll(value.c_str(), nullptr, 10);
  if (jobs < 1) return automatic;
  return static_cast<int>(std::min<long long>(jobs, builder::kMaxJobs));
}

bool ProgressLineDue(float fraction, int stage, float last_fraction, int last_stage) {
  return fraction >= last_fraction + 0.002f || stage != last_stage;
}

std::string ProgressLine(float fraction, int stage) {
  return util::Format("progress %.3f %s", fraction, builder::kStageNames[std::clamp(stage, 0, 4)]);
}

}  // namespace cli
