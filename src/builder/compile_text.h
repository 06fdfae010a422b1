#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace builder {

// The clang++ flags shared by the header compile and every part.
std::string CompileFlags(const std::filesystem::path& build_dir, const std::filesystem::path& sdk_dir);

// The text of obj\flags.txt: a change of flags, clang or the VC tools throws every object away.
std::string CompileStamp(const std::string& flags, const std::string& clang_version, const std::string& tools_version);

// obj\kvr_pch.hxx, the header that is precompiled and force-included into every part.
std::string SharedHeaderText(const std::filesystem::path& build_dir);

// obj\kvr_pch.hxx.cxx, the nearly empty source the header compile runs on.
inline constexpr char kSharedHeaderSourceText[] = "/* the shared header of the translated code */\n";

// Arguments of the header compile and of one part's compile, for a response file.
std::string SharedHeaderArguments(const std::string& flags, const std::filesystem::path& obj_dir);
std::string PartArguments(const std::string& flags, const std::filesystem::path& obj_dir,
                          const std::filesystem::path& part, const std::filesystem::path& object);

// The order the parts are handed out in: largest source first, equal sizes in name order. A part whose
// size is unknown (nullopt) comes before all others.
std::vector<size_t> CompileOrder(const std::vector<std::optional<uint64_t>>& sizes);

// An object is kept when it exists, is not empty, and is newer than both its source and the
// precompiled header. Times are FILETIME values, 0 when unreadable; a size that cannot be read
// does not count as empty.
struct ObjectState {
  bool exists = false;
  std::optional<uint64_t> size;
  uint64_t time = 0;
};
bool ObjectUpToDate(const ObjectState& object, uint64_t part_time, uint64_t pch_time);

}  // namespace builder
