#pragma once

namespace util {

// Options of every curl.exe run: a redirect may not leave https, and an address is taken literally
// (curl would read [] and {} in it as patterns for several addresses).
inline constexpr wchar_t kCurlStrictOptions[] = L"--proto-redir =https --globoff";

// Limits of every download, which curl has none of by itself: a connection not made within 30 s, or
// a transfer slower than 1000 bytes a second for a whole minute (a proxy holding a stalled
// connection open), ends with curl's 28. A slow line that still moves finishes.
inline constexpr wchar_t kCurlStallLimits[] = L"--connect-timeout 30 --speed-limit 1000 --speed-time 60";

}  // namespace util
