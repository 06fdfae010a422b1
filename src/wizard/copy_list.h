#pragma once

#include <vector>

#include "gamecopy/identify.h"

namespace wizard {

// Lists `check` in `copies`: a copy with the same path is replaced and, when supported, selected; a
// new copy is appended and selected only when supported and no supported copy is selected.
void PlaceGameCopy(std::vector<gamecopy::GameCheck>& copies, int& selected, gamecopy::GameCheck check);

}  // namespace wizard
