/*
 * Defines the program's credit line as a compile-time character array.
 */
#pragma once

namespace wizard {

inline constexpr char kAuthorCredit[] = "KVRSetup by the Korvath Eldrune PC project";

}  // namespace wizard
