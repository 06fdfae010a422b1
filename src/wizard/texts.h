#pragma once

namespace wizard {

// Who made the setup, shown in the bottom bar of the done and installed pages.
inline constexpr char kAuthorCredit[] = "KVRSetup by the Korvath Eldrune PC project";

// The middle dot that separates the parts of one line of text.
inline constexpr char kSeparator[] = "  \xC2\xB7  ";

}  // namespace wizard
