#pragma once

#include <filesystem>
#include <string>

namespace builder {

// A path in UTF-8 with every backslash turned into a forward slash, the way the translator's project
// file and clang's response files take paths.
std::string SlashPath(const std::filesystem::path& path);

// SlashPath between double quotes, with nothing escaped (paths cannot hold a double quote).
std::string QuotedSlashPath(const std::filesystem::path& path);

}  // namespace builder
