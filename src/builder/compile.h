#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "builder/progress.h"
#include "toolchain/build_environment.h"
#include "toolchain/tools_discovery.h"

namespace builder {

// What every clang++ run needs.
struct CompileContext {
  const toolchain::ToolsInfo& tools;
  const toolchain::BuildEnvironment& environment;
  Progress& progress;
};

// Writes `arguments` into the response file beside `log_path` (.rsp) and runs clang++ on it, hidden,
// at below-normal priority, with its output appended to `log_path`. Returns clang's exit code.
int32_t RunClang(const CompileContext& context, const std::string& arguments, const std::filesystem::path& log_path);

// Stage 2: the shared precompiled header, then every part that has no up-to-date object, on `jobs`
// threads, largest first. False after log.Fail (the build's result is then 4).
bool CompileParts(const Paths& paths, const BuildLog& log, const CompileContext& context,
                  const std::vector<std::filesystem::path>& parts, int jobs);

}  // namespace builder
