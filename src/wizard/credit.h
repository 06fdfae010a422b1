#pragma once

namespace wizard {

// Who made the setup, shown in the bottom bar of the done and installed pages.
inline constexpr char kAuthorCredit[] = "KVRSetup by the Korvath Eldrune PC project";

}  // namespace wizard
