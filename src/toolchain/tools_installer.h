#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "toolchain/installer_processes.h"
#include "toolchain/tools_discovery.h"

namespace toolchain {

// Where the Build Tools bootstrapper is downloaded from.
inline constexpr wchar_t kBuildToolsUrl[] = L"https://aka.ms/vs/18/stable/vs_buildtools.exe";

// Carries out info.fix with Microsoft's installer, downloading the Build Tools bootstrapper first for
// a fresh install, and waits for it: for the program started, then while the Visual Studio
// Installer's own programs run (for at most `follow_up_limit`). The installer (the
// bootstrapper, or setup.exe in the Program Files (x86) folder Windows knows) is opened, held against
// writing, renaming and deleting, checked to be signed by Microsoft, and held until its process has
// started. `on_status` gets a short line before each long step; the install step's line comes while
// the installer is held. True when discovery (against info.min_minor) then finds usable tools,
// whatever the installer's exit code; on false, `error` holds the sentence for the user.
// When `stop` reads true the download ends at once, leaving its part for the next try to delete, and
// our wait for Microsoft's installer ends; the installer itself goes on, as it is the user's.
bool RunToolsFix(const ToolsInfo& info, const std::function<void(const std::string&)>& on_status, std::string& error,
                 std::atomic<bool>* stop = nullptr, std::chrono::milliseconds follow_up_limit = kInstallerFollowUpLimit);

// The workload to add to a product: the Build Tools' own one or the desktop one, with the
// recommended components.
std::wstring WorkloadArguments(const std::string& product_id);

// What to tell the player when the C++ tools are still missing after Microsoft's installer ended
// with `code`: each code Microsoft documents has its own sentence, naming the code.
std::string InstallerExitText(int32_t code);

}  // namespace toolchain
