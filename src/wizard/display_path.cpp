/*
 * Rewrites the start of a path for display from a FROM=TO setting, comparing the UTF-8 forms with
 * only ASCII letters folded.
 */
#include "wizard/display_path.h"

#include "util/env.h"
#include "util/text.h"

namespace wizard {

std::string ShownPath(const std::wstring& path, const std::wstring& show_as) {
  size_t equals = show_as.find(L'=');
  if (equals == std::wstring::npos || equals == 0) return util::WideToUtf8(path);
  std::string from = util::AsciiLower(util::WideToUtf8(show_as.substr(0, equals)));
  std::string shown = util::WideToUtf8(path);
  if (util::AsciiLower(shown).rfind(from, 0) != 0) return shown;
  // AsciiLower keeps the length, so FROM's size cuts the original: "D:\Games=G:" turns
  // "d:\games\kvr" into "G:" + "\kvr".
  return util::WideToUtf8(show_as.substr(equals + 1)) + shown.substr(from.size());
}

std::string DisplayPath(const std::wstring& path) {
  static const std::wstring show_as = util::GetEnv(L"KVR_SETUP_SHOW_AS");
  return ShownPath(path, show_as);
}

}  // namespace wizard
