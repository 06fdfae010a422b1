#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "builder/build_facts.h"
#include "builder/progress.h"
#include "toolchain/build_environment.h"
#include "toolchain/tools_discovery.h"
#include "util/text.h"

namespace builder {

// What every clang++ run needs, and the work folder's record of what its outputs were made from.
struct CompileContext {
  const toolchain::ToolsInfo& tools;
  const toolchain::BuildEnvironment& environment;
  Progress& progress;
  BuildFacts& facts;
};

// The exit code RunClang gives when the response file could not be written: no clang runs on an old one.
inline constexpr int32_t kResponseFileNotWritten = -2;

// Writes `arguments` into the response file beside `log_path` (.rsp) and runs clang++ on it, hidden,
// at below-normal priority, with its output appended to `log_path`. Returns clang's exit code.
int32_t RunClang(const CompileContext& context, const std::string& arguments, const std::filesystem::path& log_path);

// The sentence for a clang run (`what`, such as "Compiling x.cpp") that ended with `code`:
// "<what> failed (code <code>); see <log>", or the response file that could not be written.
std::string ClangFailedText(int32_t code, const std::filesystem::path& log_path, const std::string& what);

// The failure of a clean-up that could not delete a file, naming it (`message` of its FsResult).
std::string NotDeletedText(const std::string& message);

// "NAME=value" for each of the named variables, from the build's environment.
template <size_t N>
std::vector<std::string> ToolVariables(const toolchain::BuildEnvironment& environment, const wchar_t* const (&names)[N]) {
  std::vector<std::string> variables;
  for (const wchar_t* name : names) {
    variables.push_back(util::WideToUtf8(name) + "=" + util::WideToUtf8(toolchain::GetEnvVar(environment, name)));
  }
  return variables;
}

// Stage 2: the shared precompiled header, then every part whose object was not made from exactly
// the present facts, on `jobs` threads, largest first. Opens context.facts for the link. False after
// log.Fail (the build's result is then 4).
bool CompileParts(const Paths& paths, const BuildLog& log, const CompileContext& context,
                  const std::vector<std::filesystem::path>& parts, int jobs);

}  // namespace builder
