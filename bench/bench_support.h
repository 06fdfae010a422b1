#pragma once
// What the benchmarks share: a compile stage set up in a scratch folder against the clang++ stand-in,
// the stand-in's per-run times, and a clock.

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "builder/compile.h"
#include "builder/compile_text.h"
#include "builder/progress.h"
#include "lib/setup_package.h"
#include "lib/world.h"
#include "toolchain/build_environment.h"
#include "toolchain/tools_discovery.h"
#include "util/files.h"
#include "util/text.h"

namespace bench {

inline double Seconds() {
  using Clock = std::chrono::steady_clock;
  return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

// %TEMP%\kvr_bench\<name>, empty.
inline std::filesystem::path FreshFolder(const std::wstring& name) {
  wchar_t temp[MAX_PATH + 1] = {};
  GetTempPathW(MAX_PATH + 1, temp);
  std::filesystem::path folder = std::filesystem::path(temp) / L"kvr_bench" / name;
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  std::filesystem::create_directories(folder, ignored);
  return folder;
}

// A simulated PC with one game copy and one Build Tools instance with clang, in `folder`\pc; says why
// when it could not be made.
inline testbed::World BuildPcWorld(const std::filesystem::path& folder) {
  testbed::WorldOptions options;
  options.copies.push_back({});
  options.with_visual_studio = true;
  options.visual_studio.instances.push_back({});
  testbed::World world = testbed::BuildWorld(options, folder / L"pc");
  if (!world.error.empty()) std::printf("the world could not be built: %s\n", world.error.c_str());
  return world;
}

inline double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// A build folder with translated parts and the SDK files the compile stage reads, compiled by the
// clang++ stand-in of the testbed.
struct CompileBench {
  builder::Paths paths;
  toolchain::ToolsInfo tools;
  toolchain::BuildEnvironment environment;
  builder::Progress progress;
  builder::BuildFacts facts;
  std::vector<std::filesystem::path> parts;

  builder::BuildLog Log() { return {progress, paths.build_dir / L"build.log"}; }
  builder::CompileContext Context() { return {tools, environment, progress, facts}; }
  std::filesystem::path ObjDir() const { return paths.build_dir / L"obj"; }
  std::filesystem::path ObjectOf(const std::filesystem::path& part) const {
    return (ObjDir() / part.filename()).replace_extension(L".obj");
  }
};

// Parts kvr_part_NNN.cpp of the given sizes in `folder`, and the precompiled header already built, so
// that a later CompileParts call times the parts alone.
inline bool SetUpCompileBench(CompileBench& bench, const std::filesystem::path& folder,
                              const std::vector<uint64_t>& part_sizes,
                              const std::vector<std::pair<std::wstring, std::wstring>>& settings) {
  bench.paths.sdk_dir = folder / L"sdk";
  bench.paths.build_dir = folder / L"build";
  std::filesystem::path generated = bench.paths.build_dir / L"generated" / L"default";
  std::error_code ignored;
  std::filesystem::create_directories(bench.paths.sdk_dir, ignored);
  std::filesystem::create_directories(generated, ignored);
  util::WriteFileText(bench.paths.sdk_dir / L"sdk.ini", "version=0.1.1\n");
  util::WriteFileText(generated / L"kvr_pch.h", "// translated declarations\n");
  for (size_t i = 0; i < part_sizes.size(); ++i) {
    std::filesystem::path part = generated / util::Utf8ToWide(util::Format("kvr_part_%03zu.cpp", i));
    std::string text(part_sizes[i], 'x');
    for (size_t j = 79; j < text.size(); j += 80) text[j] = '\n';
    if (!util::WriteFileText(part, text)) return false;
    bench.parts.push_back(part);
  }
  bench.tools.clang_path = testbed::TestbedProgramFolder() / L"clang++.exe";
  bench.tools.clang_version = "19.1.5";
  bench.environment = toolchain::SetEnvVar(toolchain::OwnEnvironment(), L"VCToolsInstallDir", folder.wstring());
  for (const auto& [name, value] : settings) bench.environment = toolchain::SetEnvVar(bench.environment, name, value);
  return builder::CompileParts(bench.paths, bench.Log(), bench.Context(), {}, 1);
}

inline void RemoveObjects(const CompileBench& bench) {
  std::error_code ignored;
  for (const std::filesystem::path& part : bench.parts) std::filesystem::remove(bench.ObjectOf(part), ignored);
}

// The clang++ stand-in's KVRTB_CLANG_TIMES file: per compiled source, its run's seconds from process
// creation to the end of its work.
inline std::map<std::string, double> ReadRunTimes(const std::filesystem::path& file) {
  std::map<std::string, double> times;
  std::istringstream lines(util::ReadFileText(file));
  std::string name;
  unsigned long long created = 0, ended = 0;
  while (lines >> name >> created >> ended) times[name] = static_cast<double>(ended - created) / 1e7;
  return times;
}

}  // namespace bench
