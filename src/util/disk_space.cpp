#include "util/disk_space.h"

#include <windows.h>

#include "util/text.h"

namespace util {

DiskSpaceInfo DiskSpace(const std::filesystem::path& path) {
  std::filesystem::path existing = path;
  while (!existing.empty() && GetFileAttributesW(existing.c_str()) == INVALID_FILE_ATTRIBUTES) {
    std::filesystem::path parent = existing.parent_path();
    if (parent == existing) break;
    existing = parent;
  }
  DiskSpaceInfo info;
  ULARGE_INTEGER available{}, total{};
  if (!existing.empty() && GetDiskFreeSpaceExW(existing.c_str(), &available, &total, nullptr)) {
    info.free = available.QuadPart;
    info.total = total.QuadPart;
  }
  info.drive = WideToUtf8(existing.root_name().wstring());
  return info;
}

}  // namespace util
