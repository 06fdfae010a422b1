#pragma once

#include <filesystem>
#include <string>

// Programs of this build, found beside the running test program.
std::filesystem::path TestChildPath();
std::filesystem::path KvrSetupPath();

// A command line that starts the test child with `arguments`.
std::wstring TestChildCommand(const std::wstring& arguments);
