#include "builder/compile_text.h"

#include <algorithm>
#include <numeric>

#include "builder/slash_path.h"

namespace builder {

std::string CompileFlags(const std::filesystem::path& build_dir, const std::filesystem::path& sdk_dir) {
  const std::filesystem::path include = sdk_dir / L"include";
  return "-march=x86-64-v2 -O3 -DNDEBUG -std=gnu++23 -D_DLL -D_MT -Xclang --dependent-lib=msvcrt -msse4.1 "
         "-fasync-exceptions -gline-tables-only -Wno-everything -DNOMINMAX -DORBO_HAS_D3D11=1 -DORBO_HAS_D3D12=1 "
         "-DORBO_HAS_VULKAN=1 -DSPDLOG_COMPILED_LIB -DSPDLOG_FMT_EXTERNAL -DWIN32_LEAN_AND_MEAN -I" +
         QuotedSlashPath(build_dir / L"generated" / L"default") +
         " -I" + QuotedSlashPath(include / L"orboglue") +
         " -I" + QuotedSlashPath(include / L"simde") +
         " -I" + QuotedSlashPath(include / L"simde" / L"simde") +
         " -I" + QuotedSlashPath(include / L"fmt") +
         " -I" + QuotedSlashPath(include / L"spdlog");
}

std::string CompileStamp(const std::string& flags, const std::string& clang_version, const std::string& tools_version) {
  return flags + "\n" + clang_version + "\n" + tools_version + "\n";
}

std::string SharedHeaderText(const std::filesystem::path& build_dir) {
  return "#pragma clang system_header\n#ifdef __cplusplus\n#include \"" +
         SlashPath(build_dir / L"generated" / L"default" / L"kvr_pch.h") + "\"\n#endif\n";
}

std::string SharedHeaderArguments(const std::string& flags, const std::filesystem::path& obj_dir) {
  return flags + " -Xclang -emit-pch -Xclang -include -Xclang " + QuotedSlashPath(obj_dir / L"kvr_pch.hxx") +
         " -x c++-header " + QuotedSlashPath(obj_dir / L"kvr_pch.hxx.cxx") + " -o " +
         QuotedSlashPath(obj_dir / L"kvr_pch.hxx.pch");
}

std::string PartArguments(const std::string& flags, const std::filesystem::path& obj_dir,
                          const std::filesystem::path& part, const std::filesystem::path& object) {
  return flags + " -Xclang -include-pch -Xclang " + QuotedSlashPath(obj_dir / L"kvr_pch.hxx.pch") +
         " -Xclang -include -Xclang " + QuotedSlashPath(obj_dir / L"kvr_pch.hxx") + " -c " + QuotedSlashPath(part) +
         " -o " + QuotedSlashPath(object);
}

std::vector<size_t> CompileOrder(const std::vector<std::optional<uint64_t>>& sizes) {
  std::vector<size_t> order(sizes.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (!sizes[a] || !sizes[b]) return !sizes[a] && sizes[b];
    return *sizes[a] > *sizes[b];
  });
  return order;
}

bool ObjectUpToDate(const ObjectState& object, uint64_t part_time, uint64_t pch_time) {
  if (!object.exists) return false;
  if (object.size && *object.size == 0) return false;
  return part_time < object.time && pch_time < object.time;
}

}  // namespace builder
