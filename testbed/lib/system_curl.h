#pragma once

#include <filesystem>
#include <string>

namespace testbed {

// Copies the curl.exe stand-in into the Windows system folder, where the setup looks for curl; only
// under Wine (UnderWine). Returns an error text, empty on success.
std::string InstallCurl(const std::filesystem::path& standins = {});

}  // namespace testbed
