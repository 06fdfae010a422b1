#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace util {

struct DiskSpaceInfo {
  uint64_t free = 0;   // bytes available to the calling user
  uint64_t total = 0;  // size of the volume
  std::string drive;   // "D:" or the server part of a network path; empty without a root name
};

// Free space of the volume that holds `path`, which need not exist yet: the nearest existing parent
// is examined instead.
DiskSpaceInfo DiskSpace(const std::filesystem::path& path);

}  // namespace util
