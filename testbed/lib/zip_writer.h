#pragma once

#include <string>
#include <vector>

namespace testbed {

// One member of a zip archive; a name ending in "/" is a folder.
struct ZipMember {
  std::string name;
  std::string bytes;
  bool deflate = true;  // stored when false
};

// The bytes of a zip archive holding `members` in order.
std::string ZipArchive(const std::vector<ZipMember>& members);

}  // namespace testbed
