#pragma once

#include <filesystem>

namespace wizard {

// The folder an open dialog starts in: `start` or its nearest parent that is a real folder (not a
// link or junction, which could lead anywhere), made absolute; empty when there is none.
std::filesystem::path DialogStartFolder(const std::filesystem::path& start);

}  // namespace wizard
