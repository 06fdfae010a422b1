#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>

#include "update/update_state.h"

namespace update {

// The tag reduced to ASCII letters, digits, "-" and ".", so it can name files.
std::string SafeName(const std::string& tag_name);

// The first file named "KVRSetup.exe" below `folder` (any case, any depth); empty when there is
// none or when sdk\bin\orboglue.exe is not beside it.
std::filesystem::path FindNewSetup(const std::filesystem::path& folder);

// Deletes every folder in the packages folder except `keep`, the one holding `package_folder` and
// the one holding this program, each known by identity whatever the spelling.
void TidyPackages(const std::filesystem::path& packages, const std::filesystem::path& keep,
                  const std::filesystem::path& package_folder);

// Unpacks the zip archive `zip` into `folder` with Windows' tar.exe; returns tar's exit code. tar
// reads its command line in the ANSI code page, which cannot hold every user's name in the
// packages folder's path: it runs in `folder` and is given the archive's name relative to it, which
// must be ASCII (the archive lies beside `folder` under the release's safe name).
int32_t UnpackArchive(const std::filesystem::path& zip, const std::filesystem::path& folder, std::atomic<bool>* stop);

// Logs "update: " + text and fails the state with it.
void SetUpdateFailure(UpdateState& state, const std::string& text);

// Downloads the stored release, checks it against its digest and unpacks it; on the worker. Fails
// without deleting anything when its folder holds this program.
void DownloadAndUnpack(UpdateState& state, std::filesystem::path package_folder);

// From Available: starts DownloadAndUnpack on a worker. `package_folder` is the package the game
// was installed from (may be empty); it survives the tidy-up.
void StartUpdateDownload(UpdateState& state, const std::filesystem::path& package_folder);

// Ends the worker, stopping a download or unpacking under way, and keeps any from starting again:
// after an uninstall nothing may write into the data folder.
void StopUpdate(UpdateState& state);

// From Ready: starts the new setup with --update "<game_folder>". True when it started.
bool LaunchNewSetup(UpdateState& state, const std::filesystem::path& game_folder);

}  // namespace update
