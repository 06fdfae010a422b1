#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "toolchain/tools_discovery.h"

namespace toolchain {

// Where the Build Tools bootstrapper is downloaded from.
inline constexpr wchar_t kBuildToolsUrl[] = L"https://aka.ms/vs/18/stable/vs_buildtools.exe";

// Carries out info.fix with Microsoft's installer, downloading the Build Tools bootstrapper first for
// a fresh install, and waits for it. The installer (the bootstrapper, or setup.exe in the Program
// Files (x86) folder Windows knows) is opened, held against writing, renaming and deleting, checked
// to be signed by Microsoft, and held until its process has started. `on_status` gets a short line
// before each long step; the install step's line comes while the installer is held. On false,
// `error` holds the sentence for the user (it stays empty when the installer ended with -1).
// When `stop` reads true the download ends at once, leaving its part for the next try to delete, and
// our wait for Microsoft's installer ends; the installer itself goes on, as it is the user's.
bool RunToolsFix(const ToolsInfo& info, const std::function<void(const std::string&)>& on_status, std::string& error,
                 std::atomic<bool>* stop = nullptr);

// The workload to add to a product: the Build Tools' own one or the desktop one, with the
// recommended components.
std::wstring WorkloadArguments(const std::string& product_id);

// The installer's verdict on its exit code; `error` is set for the failures that have a sentence.
bool JudgeInstallerExit(int32_t code, std::string& error);

}  // namespace toolchain
