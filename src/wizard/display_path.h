#pragma once

#include <string>

namespace wizard {

// `path` for showing, with `show_as` ("FROM=TO") applied: when the path begins with FROM (ASCII
// letter case ignored) that part is shown as TO. A value without "=" or starting with it does nothing.
std::string ShownPath(const std::wstring& path, const std::wstring& show_as);

// ShownPath with KVR_SETUP_SHOW_AS, read once per process.
std::string DisplayPath(const std::wstring& path);

}  // namespace wizard
