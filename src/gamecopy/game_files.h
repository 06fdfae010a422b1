#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "builder/progress.h"
#include "util/file_system.h"

namespace gamecopy {

// The first build stage: identifies the copy again, checks the free space, copies or extracts the
// game files into the game folder, lists them in setup_files.txt and verifies the placed
// Default.xex. Returns 0, or after reporting through `log.Fail` the build's result code: 2 when the
// copy was rejected, 4 for every other failure. `placed_digest` receives the placed Default.xex's
// SHA-1 on success.
int PrepareGameFiles(const builder::Paths& paths, const builder::BuildLog& log, std::string& placed_digest);

// The sentence that fails a folder copy after its walk met `errors`, or empty: folders the user may
// not read are skipped, every other error means files would be missing. The error names the folder.
std::string FolderWalkFailure(const std::vector<util::FsResult>& errors);

// The sentence that refuses a folder copy into a game folder inside the copy's folder, or from a
// copy folder inside the game folder; empty when neither holds the other.
std::string NestingFailure(const std::filesystem::path& source, const std::filesystem::path& game_dir);

}  // namespace gamecopy
