#pragma once

#include <string>
#include <vector>

#include "gamecopy/disc_image.h"

namespace gamecopy {

// Which entries of the image stay out of the game folder: those under a first component in
// `leave_out`, what only the setup or the game make (see IsSetupItem), and everything inside such a
// folder.
std::vector<bool> LeftOutEntries(const DiscImage& image, const std::vector<std::string>& leave_out);

}  // namespace gamecopy
