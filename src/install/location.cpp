#include "install/location.h"

#include "install/names.h"
#include "util/env.h"
#include "util/text.h"

namespace install {

std::wstring RoomiestFixedDrive(const std::vector<DriveFacts>& drives) {
  std::wstring best = L"C:\\";
  uint64_t best_free = 0;
  for (const DriveFacts& drive : drives) {
    if (drive.type != DRIVE_FIXED || !drive.free || *drive.free <= best_free) continue;
    best = drive.root;
    best_free = *drive.free;
  }
  return best;
}

std::vector<DriveFacts> ExistingDrives() {
  std::vector<DriveFacts> drives;
  DWORD mask = GetLogicalDrives();
  // A and B are floppy letters and never hold a game.
  for (int bit = 2; bit <= 25; ++bit) {
    if (!(mask & (1u << bit))) continue;
    DriveFacts drive;
    drive.root = std::wstring(1, static_cast<wchar_t>(L'A' + bit)) + L":\\";
    drive.type = GetDriveTypeW(drive.root.c_str());
    // Only fixed drives are asked: a network drive can keep the window waiting, and an empty card
    // reader or disc drive has nothing to say.
    ULARGE_INTEGER available{};
    if (drive.type == DRIVE_FIXED && GetDiskFreeSpaceExW(drive.root.c_str(), &available, nullptr, nullptr)) {
      drive.free = available.QuadPart;
    }
    drives.push_back(drive);
  }
  return drives;
}

std::filesystem::path DefaultInstallFolder() {
  return std::filesystem::path(RoomiestFixedDrive(ExistingDrives())) / L"Games" / kGameTitle;
}

std::filesystem::path DefaultBuildFolder() {
  return util::DataFolder() / L"build";
}

std::string InstallFolderWarning(const std::filesystem::path& folder) {
  // The added backslash lets a folder that ends in a listed name match too.
  std::string text = util::AsciiLower(util::WideToUtf8(folder.wstring())) + "\\";
  auto contains = [&text](const char* part) { return text.find(part) != std::string::npos; };
  if (contains("\\program files") || contains("\\windows\\")) {
    return "Windows does not let programs write here, and the game keeps its saves in its own folder.";
  }
  if (contains("\\onedrive") || contains("\\documents\\") || contains("\\pictures\\") || contains("\\desktop\\")) {
    return "Windows (Controlled folder access) or OneDrive can block or move the game's files here.";
  }
  return {};
}

}  // namespace install
