#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace install {

// setup.ini in memory: what the setup installed, for repair, update and uninstall.
struct InstallManifest {
  std::filesystem::path folder;     // the game folder: the one that holds setup.ini, never written
  std::filesystem::path build_dir;  // the build's work folder
  std::filesystem::path source;     // the game copy the build read: a disc image or a folder
  std::filesystem::path package;    // the folder holding KVRSetup.exe and its sdk folder
  std::string version;              // that package's version
  bool desktop = false;             // shortcuts the user asked for
  bool start_menu = false;
  bool by_launcher = false;  // built by the headless prepare mode for another program
};

// The text of setup.ini: a comment line, then the seven keys in a fixed order, LF line ends.
std::string InstallManifestText(const InstallManifest& manifest);

// Writes <folder>\setup.ini, creating the folder. True when all of it was written.
bool WriteInstallManifest(const InstallManifest& manifest);

// True when <folder>\setup.ini is one this program wrote, not another product's file of that name.
bool IsWrittenBySetup(const std::filesystem::path& folder);

// Reads <folder>\setup.ini; none when it cannot be opened. Unknown keys are ignored, a key that
// comes twice takes its later value, and a flag is set only by the value "1".
std::optional<InstallManifest> ReadInstallManifest(const std::filesystem::path& folder);

// The game folder's entry named by one line of setup_files.txt, its "." steps dropped and both
// separators read as one, or none when the line must not be acted on: empty, or able to reach
// outside the folder by its text (a parent step, a drive, a stream, a root). Links on the way are
// the remover's to check.
std::optional<std::filesystem::path> SetupFilesEntry(const std::filesystem::path& folder, std::string line);

// Calls `visit` with every entry of <folder>\setup_files.txt that SetupFilesEntry accepts, as it
// reads them; nothing when there is no list. A line longer than any Windows path is skipped whole.
void ForEachSetupFile(const std::filesystem::path& folder, const std::function<void(const std::filesystem::path&)>& visit);

}  // namespace install
