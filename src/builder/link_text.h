#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace builder {

// The link's response file: flags, the parts' objects, the SDK's own objects, resources and libraries
// (each library twice, so their order never matters), the system libraries and the output.
std::string LinkResponseText(const std::filesystem::path& build_dir, const std::filesystem::path& sdk_dir,
                             const std::vector<std::filesystem::path>& parts);

}  // namespace builder
