#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "toolchain/tools_discovery.h"

namespace wizard {

// What decides whether the setup page may start a build, copied out of the App.
struct BuildReadiness {
  std::string package_problem;
  bool copy_supported = false;  // a copy is selected and its verdict is Supported
  bool repair = false;
  bool tools_checked = false;
  bool tools_busy = false;
  bool tools_usable = false;
  bool has_install_folder = false;
  std::string folder_problem;  // why the typed install folder cannot take the game
  bool space_known = false;  // the first space check has ended
  uint64_t free = 0;
  uint64_t need = 0;
};

// The first reason the build cannot start, or "" when it may.
std::string BuildBlockReason(const BuildReadiness& readiness);

// Why the install folder cannot take the game, or "" when it can: `path` is the box's text,
// `cut` says the text did not fit the box, `holds_other_things` is what the space check found.
std::string InstallFolderProblem(const std::filesystem::path& path, bool cut, bool holds_other_things);

// Bytes the game and the build need: room for the game data beyond what the game folder already
// holds, plus the build files when they sit on the same drive.
uint64_t SpaceNeeded(uint64_t copy_size, uint64_t game_folder_bytes, bool same_drive);

// Whether two drive names from util::DiskSpace name one drive ("D:" and "d:" do).
bool SameDrive(const std::string& first, const std::string& second);

enum class ToolsCardState { Checking, Fixing, Ready, NotReady };

// What the tools card shows; a plain re-check keeps showing the previous result.
ToolsCardState ToolsCardStateFor(bool checked, bool busy, const std::string& status, bool usable);

// One entry of the build workers combo; jobs 0 stands for automatic.
struct JobsChoice {
  std::string label;
  int jobs = 0;
};

std::vector<JobsChoice> JobsChoices(int default_jobs, unsigned hardware_threads);
std::string JobsPreview(int jobs, int default_jobs);

// The game folder for a folder picked with "Change": the game gets its own folder inside the chosen
// one unless the chosen one already is it.
std::filesystem::path GameFolderIn(const std::filesystem::path& chosen);

}  // namespace wizard
