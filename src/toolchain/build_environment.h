#pragma once

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

namespace toolchain {

// A Windows Unicode environment block: NAME=value entries, each ended by a NUL, then one more NUL.
// Entries keep their order; names compare without regard to ASCII letter case, as Windows does.
using BuildEnvironment = std::vector<wchar_t>;

// Runs vcvars64.bat through cmd.exe and fills `block` with the environment it leaves behind, whatever
// its exit code: true when that environment holds every variable of MissingToolVariables. Otherwise
// `block` is untouched and what the batch file said goes to the setup log; also when `cancel` read
// true and ended it (then nothing is logged).
bool CaptureBuildEnvironment(const std::filesystem::path& vcvars_path, BuildEnvironment& block,
                             std::atomic<bool>* cancel = nullptr);

// Fills `block` from the UTF-16 output of cmd.exe's `set`, leaving out the per-drive folder entries
// that begin with "=".
void ReadSetOutput(const std::string& output, BuildEnvironment& block);

// The variables a build needs from vcvars64.bat (VCToolsInstallDir, INCLUDE and LIB) that `block`
// lacks or leaves empty.
std::vector<std::wstring> MissingToolVariables(const BuildEnvironment& block);

// A copy of this program's own environment.
BuildEnvironment OwnEnvironment();

// `block` with `folder` first in PATH.
BuildEnvironment WithPathPrefix(const BuildEnvironment& block, const std::wstring& folder);

// `block` with every entry named `name` removed and name=value appended.
BuildEnvironment SetEnvVar(const BuildEnvironment& block, const std::wstring& name, const std::wstring& value);

// The value of the first entry named `name`; empty when there is none.
std::wstring GetEnvVar(const BuildEnvironment& block, const std::wstring& name);

}  // namespace toolchain
