/*
 * Keeps the list of checked game copies and its selected index in step as each check arrives. One
 * pass matches by path and replaces in place; otherwise the check is appended.
 */
#include "wizard/copy_list.h"

#include <utility>

namespace wizard {

void PlaceGameCopy(std::vector<gamecopy::GameCheck>& copies, int& selected, gamecopy::GameCheck check) {
  bool supported = check.verdict == gamecopy::Supported;
  for (size_t i = 0; i < copies.size(); ++i) {
    if (copies[i].path != check.path) continue;
    copies[i] = std::move(check);
    if (supported) selected = static_cast<int>(i);
    return;
  }
  // An out-of-range selection such as -1 counts as unsupported: with selected -1 and two copies, a
  // supported third copy becomes selected 2.
  bool selection_supported = selected >= 0 && selected < static_cast<int>(copies.size()) &&
                             copies[selected].verdict == gamecopy::Supported;
  copies.push_back(std::move(check));
  if (supported && !selection_supported) selected = static_cast<int>(copies.size()) - 1;
}

}  // namespace wizard
