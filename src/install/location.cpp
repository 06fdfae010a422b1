#include "install/location.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

#include "install/names.h"
#include "util/env.h"
#include "util/text.h"

namespace install {
namespace {

constexpr STORAGE_BUS_TYPE kExternalBuses[] = {BusTypeUsb, BusType1394, BusTypeSd, BusTypeMmc};

bool IsExternalBus(STORAGE_BUS_TYPE bus) {
  return std::find(std::begin(kExternalBuses), std::end(kExternalBuses), bus) != std::end(kExternalBuses);
}

// Asked of the volume's device with no access rights at all, which needs no administrator; a disk
// that does not answer stays unknown and so counts as internal.
STORAGE_BUS_TYPE BusOf(const std::wstring& root) {
  std::wstring device = L"\\\\.\\" + root.substr(0, 2);
  HANDLE volume = CreateFileW(device.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (volume == INVALID_HANDLE_VALUE) return BusTypeUnknown;
  STORAGE_PROPERTY_QUERY query{};
  query.PropertyId = StorageDeviceProperty;
  query.QueryType = PropertyStandardQuery;
  // With room for the id strings that follow the descriptor, so no driver finds the buffer short.
  alignas(STORAGE_DEVICE_DESCRIPTOR) unsigned char answer[1024] = {};
  DWORD returned = 0;
  bool asked = DeviceIoControl(volume, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof(query), answer, sizeof(answer),
                               &returned, nullptr);
  CloseHandle(volume);
  const auto* descriptor = reinterpret_cast<const STORAGE_DEVICE_DESCRIPTOR*>(answer);
  if (!asked || returned < offsetof(STORAGE_DEVICE_DESCRIPTOR, BusType) + sizeof(descriptor->BusType)) {
    return BusTypeUnknown;
  }
  return descriptor->BusType;
}

}  // namespace

std::wstring RoomiestFixedDrive(const std::vector<DriveFacts>& drives) {
  std::wstring best = L"C:\\";
  uint64_t best_free = 0;
  for (const DriveFacts& drive : drives) {
    if (drive.type != DRIVE_FIXED || IsExternalBus(drive.bus) || !drive.free || *drive.free <= best_free) continue;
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
    if (drive.type == DRIVE_FIXED) drive.bus = BusOf(drive.root);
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
