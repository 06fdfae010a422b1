#include "builder/slash_path.h"

#include <algorithm>

#include "util/text.h"

namespace builder {

std::string SlashPath(const std::filesystem::path& path) {
  std::string text = util::WideToUtf8(path.wstring());
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

std::string QuotedSlashPath(const std::filesystem::path& path) {
  return "\"" + SlashPath(path) + "\"";
}

}  // namespace builder
