#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace gamecopy {

// The SDK folder beside the program and what its sdk.ini says.
struct SetupPackage {
  std::filesystem::path sdk_folder;
  std::string package_version;           // key `version`, as written
  int32_t min_tools_minor = 0;           // key `min_msvc_minor`: the smallest accepted 14.N
  std::vector<std::string> xex_digests;  // key `xex_sha1`, lower case, in file order
  std::string problem;                   // empty when the package is complete
};

// KVR_SETUP_SDK when it is set (used unchanged), otherwise the folder `sdk` beside the program.
std::filesystem::path SdkFolder();

// Reads sdk.ini and checks that every entry a build needs is present. Shortcomings end in `problem`.
SetupPackage LoadSetupPackage(const std::filesystem::path& sdk_folder);

// The value of the first line that starts with `key=`; empty when there is none.
std::string IniValue(const std::string& text, const std::string& key);

}  // namespace gamecopy
