#pragma once

#include <string>

#include "wizard/app.h"

namespace wizard {

// What the automatic mode does when the build or the registration fails. A run nobody watches
// (KVR_SETUP_AUTO) closes. A setup started by "Update now" has a player waiting for it: it stays on
// the failure, leaves the automatic mode and writes "update failed: <sentence>" to the setup log.
// A window that is not automatic is left as it is.
void TakeAutoFailure(App& app, const std::string& sentence);

}  // namespace wizard
