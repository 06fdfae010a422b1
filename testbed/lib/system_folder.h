#pragma once

namespace testbed {

// True under Wine, whose system folder belongs to the prefix the build made for its tests, so
// stand-ins may be put there. On Windows it is the machine's own, and no test writes into it.
bool MayWriteSystemFolder();

// Why a test that puts stand-ins into the system folder was skipped.
inline constexpr char kSystemFolderIsWindows[] =
    "it puts stand-ins into the system folder, which only under Wine is the test prefix's own";

}  // namespace testbed
