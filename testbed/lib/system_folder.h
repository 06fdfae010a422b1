#pragma once

namespace testbed {

// Why a test that puts stand-ins into the system folder runs only under Wine (support/wine_host.h):
// there the system folder belongs to the prefix the build made for its tests; on Windows it is the
// machine's own, and no test writes into it.
inline constexpr char kSystemFolderIsWindows[] =
    "it puts stand-ins into the system folder, which only under Wine is the test prefix's own";

}  // namespace testbed
