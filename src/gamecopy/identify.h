#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace gamecopy {

enum GameVerdict : int32_t {
  Supported = 0,
  WrongVersion = 1,
  NotThisGame = 2,
  CannotBeRead = 3,
};

// The verdict on one game copy.
struct GameCheck {
  std::filesystem::path path;  // as passed in
  bool is_image = false;
  uint64_t size = 0;  // game data the copy puts into the game folder; 0 until known
  GameVerdict verdict = CannotBeRead;
  std::string message;  // empty for Supported
};

// Decides whether the copy (a disc image or an extracted folder) is the version the package accepts.
// Reads the package from `sdk_folder` on every call and keeps no state, so any thread may call it.
GameCheck IdentifyGameCopy(const std::filesystem::path& path, const std::filesystem::path& sdk_folder);

// True for what the setup or the built game put into a game folder, which is never game data.
bool IsSetupItem(const std::filesystem::path& relative_path);

// True for a name that, anywhere in a game folder, marks what the setup or the game made: programs,
// libraries, settings, logs, dumps, shortcuts, icons and uninstallers.
bool IsSetupName(const std::filesystem::path& name);

std::string VerdictLabel(const GameCheck& check);

// "Disc image" or "Game folder", with the size when it is known.
std::string KindAndSize(const GameCheck& check);

}  // namespace gamecopy
