#pragma once

#include <windows.h>
#include <winioctl.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace install {

// One drive as the proposal sees it: "D:\", its GetDriveTypeW answer, the bytes available to us
// (none when the volume could not be asked) and the bus its disk hangs on (unknown when the disk
// could not be asked).
struct DriveFacts {
  std::wstring root;
  UINT type = DRIVE_UNKNOWN;
  std::optional<uint64_t> free;
  STORAGE_BUS_TYPE bus = BusTypeUnknown;
};

// The root of the internal fixed drive with the most free space; between equals the earlier one in
// the list wins. USB, FireWire and card disks report themselves as fixed too, but they come and go
// with the backups they usually hold, so they are passed over. "C:\" when no such drive answers.
std::wstring RoomiestFixedDrive(const std::vector<DriveFacts>& drives);

// The drives C: to Z: that exist, in alphabetical order.
std::vector<DriveFacts> ExistingDrives();

// <roomiest fixed drive>\Games\Korvath Eldrune.
std::filesystem::path DefaultInstallFolder();

// The data folder's "build": where a build keeps its translated sources and objects.
std::filesystem::path DefaultBuildFolder();

// One sentence about a game folder where Windows blocks or moves files, or "" when it is fine.
std::string InstallFolderWarning(const std::filesystem::path& folder);

}  // namespace install
