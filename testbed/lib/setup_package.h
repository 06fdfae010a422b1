#pragma once

// The sample setup package: KVRSetup.exe beside an sdk folder that accepts the sample game.

#include <filesystem>
#include <string>
#include <vector>

namespace testbed {

// The entries every sdk folder must hold, written as the setup names them.
constexpr const char* kSdkRequiredEntries[7] = {
    "sdk.ini",          "bin/orboglue.exe", "codegen/kvr_config.toml", "include/orboglue/orbo/ppc.h",
    "lib/orboruntime.lib", "obj/main.cpp.obj", "bin/orboruntime.dll"};

struct SamplePackage {
  std::string version = "0.1.1";
  std::string min_msvc_minor = "40";
  std::string xex_sha1;  // sdk.ini's digest list; empty: the digest of the sample's Default.xex
  std::string sdk_ini;   // when not empty, the whole sdk.ini instead of the three keys above
  std::vector<std::string> leave_out;  // entries of kSdkRequiredEntries not to write
  bool shader_tools = true;   // shadertools\python\python.exe and shadertools\prepare_shaders.py
  bool setup_program = true;  // KVRSetup.exe, copied from the build
};

struct PackageLayout {
  std::filesystem::path folder;     // the package: KVRSetup.exe and sdk
  std::filesystem::path setup_exe;  // folder\KVRSetup.exe
  std::filesystem::path sdk;        // folder\sdk
  // Programs written as placeholders because their stand-in was not built (relative to `folder`).
  std::vector<std::string> placeholders;
  std::string error;  // empty on success
};

PackageLayout WriteSamplePackage(const SamplePackage& package, const std::filesystem::path& folder);

// build\bin and build\bin\testbed, found from any program of the build (tests, stand-ins).
std::filesystem::path BuildProgramFolder();
std::filesystem::path TestbedProgramFolder();

}  // namespace testbed
