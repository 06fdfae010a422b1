#pragma once

#include <filesystem>
#include <string>

#include "builder/progress.h"
#include "toolchain/build_environment.h"

namespace builder {

// Where the game saves the shaders it had to create itself, one `.xsc` file each.
std::filesystem::path NewShadersFolder(const std::filesystem::path& game_dir);
// The `.xsc` files (any letter case) directly in that folder; 0 when it is missing.
int CountNewShaders(const std::filesystem::path& game_dir);

// The converter's command line; `with_extra` adds the saved shaders folder as a quoted --extra.
std::wstring ConverterCommandLine(const Paths& paths, int jobs, bool with_extra);

// The converter's last complete progress line, as read from its log.
struct ConverterProgress {
  bool valid = false;
  double local = 0.0;  // the share of the converter's slice, at most 0.98
  int shaders_done = 0;
  int shaders_total = 0;
};
ConverterProgress ReadConverterProgress(const std::string& log);

// Why a converter run failed: the text after the log's last "error ", else its exit code; then where
// to read more.
std::string ConverterFailure(const std::string& log, int exit_code, const std::string& log_path);

// Runs the converter once, filling stage_fraction from `from` to `to`. Empty on success, else the reason
// (util::kThreadStartFailed when its progress reader could not be started, and nothing ran).
std::string PrepareShaders(const Paths& paths, int jobs, Progress& progress,
                           const toolchain::BuildEnvironment& environment, float from, float to);

// Records why the shaders could not be prepared as the build's note; the build still succeeds.
void ShaderFailure(const BuildLog& log, const std::string& reason);

// What stage 4 needs from the rest of the build.
struct ShaderStageInput {
  int jobs = 1;
  std::string xex_sha1;
  std::string package_version;
  const toolchain::BuildEnvironment* environment = nullptr;
};

// Stage 4: converts the shaders, lets the game add those it makes itself, and converts again.
// 0, or 4 after log.Fail when the build was stopped.
int PrepareShaderStage(const Paths& paths, const BuildLog& log, const ShaderStageInput& input);

// The launcher's entry: converts the shaders the game saved while being played. Ends `progress` as a
// build does; `error` receives the reason when it fails.
bool AddSavedShaders(const Paths& paths, int jobs, Progress& progress, std::string& error);

}  // namespace builder
