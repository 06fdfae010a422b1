#include "lib/setup_package.h"

#include <algorithm>

#include "lib/sample_game.h"
#include "util/env.h"
#include "util/files.h"
#include "util/text.h"

namespace testbed {
namespace {

// Files of the sdk folder that are never run: what they hold only has to be recognisable.
struct SdkFile {
  const char* path;
  const char* content;
};
constexpr SdkFile kSdkFiles[] = {
    {"codegen/kvr_config.toml", "# translator configuration of the sample package\n[game]\nname = \"kvr\"\n"},
    {"include/orboglue/orbo/ppc.h", "#pragma once\n// sample runtime header\n"},
    {"include/simde/simde/x86/sse.h", "#pragma once\n"},
    {"include/fmt/format.h", "#pragma once\n"},
    {"include/spdlog/spdlog.h", "#pragma once\n"},
    {"lib/orboruntime.lib", "!<arch>\nsample runtime library\n"},
    {"obj/main.cpp.obj", "sample runtime entry object\n"},
    {"bin/orboruntime.dll", "MZ sample runtime\n"},
    {"bin/orbogpu-xenos.dll", "MZ sample renderer\n"},
    {"bin/orboffmpeg.dll", "MZ sample audio decoder\n"},
    {"bin/orbomspack.dll", "MZ sample decompressor\n"},
};

// Programs of the sdk folder, taken from the testbed's stand-ins.
struct SdkProgram {
  const char* path;
  const wchar_t* standin;
};
constexpr SdkProgram kSdkPrograms[] = {
    {"bin/orboglue.exe", L"orboglue.exe"},
    {"shadertools/python/python.exe", L"python.exe"},
};

constexpr char kPrepareShadersScript[] =
    "# The shader converter's entry; the testbed's python.exe plays the converter itself.\n"
    "import sys\n";

bool LeftOut(const SamplePackage& package, const std::string& path) {
  return std::find(package.leave_out.begin(), package.leave_out.end(), path) != package.leave_out.end();
}

std::filesystem::path SdkPath(const std::filesystem::path& sdk, const std::string& path) {
  std::wstring native = util::Utf8ToWide(path);
  std::replace(native.begin(), native.end(), L'/', L'\\');
  return sdk / native;
}

std::string SdkIni(const SamplePackage& package) {
  if (!package.sdk_ini.empty()) return package.sdk_ini;
  std::string digests = package.xex_sha1.empty() ? SampleXexSha1(0) : package.xex_sha1;
  return "version=" + package.version + "\nmin_msvc_minor=" + package.min_msvc_minor + "\nxex_sha1=" + digests + "\n";
}

// Copies a program of the build, or writes a placeholder when it was not built. Returns false
// when the target cannot be written.
bool PlaceProgram(const std::filesystem::path& source, const std::filesystem::path& target, bool* placeholder) {
  std::error_code error;
  std::filesystem::create_directories(target.parent_path(), error);
  *placeholder = !std::filesystem::is_regular_file(source, error);
  if (*placeholder) {
    return util::WriteFileText(target, "placeholder: " + util::WideToUtf8(source.filename().wstring()) +
                                           " was not built\n");
  }
  return std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing, error);
}

}  // namespace

std::filesystem::path BuildProgramFolder() {
  std::filesystem::path folder = util::ProgramFolder();
  return folder.filename() == L"testbed" ? folder.parent_path() : folder;
}

std::filesystem::path TestbedProgramFolder() { return BuildProgramFolder() / L"testbed"; }

PackageLayout WriteSamplePackage(const SamplePackage& package, const std::filesystem::path& folder) {
  PackageLayout layout;
  layout.folder = folder;
  layout.setup_exe = folder / L"KVRSetup.exe";
  layout.sdk = folder / L"sdk";
  auto fail = [&](const std::filesystem::path& path) {
    layout.error = "Could not write " + util::WideToUtf8(path.wstring()) + ".";
    return layout;
  };
  if (!LeftOut(package, "sdk.ini") && !util::WriteFileText(layout.sdk / L"sdk.ini", SdkIni(package))) {
    return fail(layout.sdk / L"sdk.ini");
  }
  for (const SdkFile& file : kSdkFiles) {
    if (LeftOut(package, file.path)) continue;
    if (!util::WriteFileText(SdkPath(layout.sdk, file.path), file.content)) return fail(SdkPath(layout.sdk, file.path));
  }
  for (const SdkProgram& program : kSdkPrograms) {
    bool tool = std::string(program.path).rfind("shadertools/", 0) == 0;
    if (LeftOut(package, program.path) || (tool && !package.shader_tools)) continue;
    bool placeholder = false;
    std::filesystem::path target = SdkPath(layout.sdk, program.path);
    if (!PlaceProgram(TestbedProgramFolder() / program.standin, target, &placeholder)) return fail(target);
    if (placeholder) layout.placeholders.push_back(std::string("sdk/") + program.path);
  }
  if (package.shader_tools &&
      !util::WriteFileText(layout.sdk / L"shadertools" / L"prepare_shaders.py", kPrepareShadersScript)) {
    return fail(layout.sdk / L"shadertools" / L"prepare_shaders.py");
  }
  if (package.setup_program) {
    bool placeholder = false;
    if (!PlaceProgram(BuildProgramFolder() / L"KVRSetup.exe", layout.setup_exe, &placeholder)) {
      return fail(layout.setup_exe);
    }
    if (placeholder) layout.placeholders.push_back("KVRSetup.exe");
  }
  return layout;
}

}  // namespace testbed
