#pragma once

namespace util {

// Options of every curl.exe run: a redirect may not leave https, and an address is taken literally
// (curl would read [] and {} in it as patterns for several addresses).
inline constexpr wchar_t kCurlStrictOptions[] = L"--proto-redir =https --globoff";

}  // namespace util
