#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "builder/progress.h"
#include "toolchain/build_environment.h"

namespace builder {

// Copies the four C++ runtime DLLs into `destination`, from the VC redistributable folders named by
// the environment, else from the Windows system folder, each replaced in one move; a copy already
// there with the same size and time stays. Errors are ignored.
void CopyCrtDlls(const toolchain::BuildEnvironment& environment, const std::filesystem::path& destination);

// Stage 1: runs the translator unless translated.ok says its output is current, then lists the
// translated parts. False after log.Fail (the build's result is then 4).
bool TranslateGame(const Paths& paths, const BuildLog& log, const toolchain::BuildEnvironment& environment,
                   const std::string& package_version, const std::string& xex_sha1,
                   std::vector<std::filesystem::path>& parts);

}  // namespace builder
