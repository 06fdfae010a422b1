#pragma once

// A simulated PC for one test: a fresh folder laid out like the places the setup looks at, and the
// environment that points the setup there.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib/sample_game.h"
#include "lib/setup_package.h"
#include "lib/visual_studio.h"

namespace testbed {

// Where a copy of the sample game is put.
enum class CopyPlace {
  Downloads,   // the user's Downloads folder
  Desktop,     // the user's Desktop folder
  Documents,   // the user's Documents folder
  DriveGames,  // the Games folder of the folder that stands for a drive's root
  SetupFolder,  // beside KVRSetup.exe
  SetupGames,  // the Games folder beside KVRSetup.exe
  Elsewhere,   // a folder the game-copy search does not reach
};

struct WorldCopy {
  CopyPlace place = CopyPlace::Downloads;
  // The image file's or the folder's name; empty puts a folder copy into the place itself (so that,
  // at SetupFolder, the setup's own folder is an extracted disc).
  std::wstring name = L"Korvath Eldrune.iso";
  bool as_image = true;
  SampleGame game;
  uint64_t partition_offset = 0;
};

struct WorldOptions {
  bool with_package = true;
  SamplePackage package;
  std::vector<WorldCopy> copies;
  // Visual Studio under the world's Program Files (x86); without it the world has no C++ tools.
  bool with_visual_studio = false;
  VisualStudioSetup visual_studio;
  // The user's folder name under Users: any script a user name may be written in.
  std::wstring user_name = L"Player";
};

struct World {
  std::filesystem::path root;
  std::filesystem::path setup_folder;  // the setup package: KVRSetup.exe and sdk
  std::filesystem::path setup_exe;
  std::filesystem::path sdk;
  std::filesystem::path sandbox;       // KVR_SETUP_SANDBOX
  std::filesystem::path work;          // KVR_SETUP_WORK
  std::filesystem::path install;       // KVR_SETUP_INSTALL (not created)
  std::filesystem::path user_profile;  // USERPROFILE, HOMEDRIVE + HOMEPATH
  std::filesystem::path downloads;     // what the shell names as the user's Downloads, Desktop and
  std::filesystem::path desktop;       // Documents for a program started with the environment
  std::filesystem::path documents;
  std::filesystem::path program_files;      // ProgramW6432
  std::filesystem::path program_files_x86;  // ProgramFiles(x86): where Visual Studio would be
  std::filesystem::path drive;              // stands for the root of a fixed drive (no letter)
  std::filesystem::path elsewhere;
  std::vector<std::filesystem::path> copies;  // in the order of WorldOptions::copies
  std::vector<std::pair<std::wstring, std::wstring>> environment;  // what a test hands to KVRSetup
  std::vector<std::string> placeholders;  // programs of the package that are placeholders
  std::string error;  // empty on success
  // Holds the user's Downloads, Desktop and Documents redirected (RedirectUserFolders).
  std::shared_ptr<const void> user_folders;
};

// A world where a build can run: the sample image in Downloads and one Build Tools instance with
// the C++ tools and clang.
WorldOptions BuildableWorldOptions();

// Points this user's Downloads, Desktop and Documents at %HOMEDRIVE%%HOMEPATH%, which names the same
// folders as before unless a world's environment moves HOMEDRIVE and HOMEPATH, for as long as the
// result (or a copy) is held; then the values found are put back. Null, with `error` set, on failure.
std::shared_ptr<const void> RedirectUserFolders(std::string& error);

// Lays out a world in `root`, which must be missing, empty or an earlier world (it is replaced).
// The world holds the user's folders redirected while it (or a copy) lives.
World BuildWorld(const WorldOptions& options, const std::filesystem::path& root);

// This process's environment with the world's variables set (names compared without case): a
// block of NAME=value strings ending in an empty one, for util::RunProcess.
std::wstring WorldEnvironmentBlock(const World& world);

// The world's variables as NAME=value lines (UTF-8, LF), for scripts and the demo.
std::string WorldEnvironmentText(const World& world);

}  // namespace testbed
