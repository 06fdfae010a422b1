#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>

namespace toolchain {

// How long the tools fix waits for the Visual Studio Installer once the program it started has
// ended: an installer that updated itself first goes on with the whole install from there.
inline constexpr std::chrono::milliseconds kInstallerFollowUpLimit = std::chrono::hours(2);

enum class InstallerWait {
  Ended,         // no program of the Installer folder runs any more
  StillRunning,  // the limit came first
  Stopped,       // `stop` read true
};

// Waits while a program of `installer_folder` (or below it) runs, other than the ones that stay in
// the background or answer questions (vswhere.exe), for at most `limit`. `on_waiting` is called once
// when there is something to wait for. The Installer's programs run elevated; only their names and
// the right to wait on them are asked for.
InstallerWait WaitWhileInstallerRuns(const std::filesystem::path& installer_folder, std::chrono::milliseconds limit,
                                     std::atomic<bool>* stop, const std::function<void()>& on_waiting = {});

}  // namespace toolchain
