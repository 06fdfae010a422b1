#include "gamecopy/setup_package.h"

#include <cstdlib>

#include "util/env.h"
#include "util/files.h"
#include "util/text.h"

namespace gamecopy {
namespace {

// Looked up in this order; the first one missing is the one the user is told about.
const char* const kRequiredEntries[] = {
    "sdk.ini",
    "bin/orboglue.exe",
    "codegen/kvr_config.toml",
    "include/orboglue/orbo/ppc.h",
    "lib/orboruntime.lib",
    "obj/main.cpp.obj",
    "bin/orboruntime.dll",
};

std::vector<std::string> SplitDigests(const std::string& value) {
  std::vector<std::string> digests;
  size_t start = 0;
  while (start <= value.size()) {
    size_t comma = value.find(',', start);
    if (comma == std::string::npos) comma = value.size();
    // Pieces are not trimmed: a digest with a stray space never matches, which is what the user wrote.
    if (comma > start) digests.push_back(util::AsciiLower(value.substr(start, comma - start)));
    start = comma + 1;
  }
  return digests;
}

}  // namespace

std::filesystem::path SdkFolder() {
  std::wstring configured = util::GetEnv(L"KVR_SETUP_SDK");
  if (!configured.empty()) return std::filesystem::path(configured);
  return util::ProgramFolder() / L"sdk";
}

std::string IniValue(const std::string& text, const std::string& key) {
  std::string prefix = key + "=";
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    size_t last = line.find_last_not_of(" \r");
    line.resize(last == std::string::npos ? 0 : last + 1);
    if (line.compare(0, prefix.size(), prefix) == 0) return line.substr(prefix.size());
    start = end + 1;
  }
  return {};
}

SetupPackage LoadSetupPackage(const std::filesystem::path& sdk_folder) {
  SetupPackage package;
  package.sdk_folder = sdk_folder;
  std::string ini = util::ReadFileText(sdk_folder / L"sdk.ini");
  package.package_version = IniValue(ini, "version");
  package.min_tools_minor = static_cast<int32_t>(std::atol(IniValue(ini, "min_msvc_minor").c_str()));
  package.xex_digests = SplitDigests(IniValue(ini, "xex_sha1"));
  for (const char* entry : kRequiredEntries) {
    std::error_code ec;
    std::filesystem::file_status status = std::filesystem::status(sdk_folder / util::Utf8ToWide(entry), ec);
    if (ec || !std::filesystem::exists(status)) {
      package.problem = std::string("This setup is incomplete (") + entry + " is missing from its sdk folder).";
      return package;
    }
  }
  if (package.xex_digests.empty()) package.problem = "This setup is incomplete (sdk.ini names no game version).";
  return package;
}

}  // namespace gamecopy
