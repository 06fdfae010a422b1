#include "wizard/auto_failure.h"

#include "util/log.h"

namespace wizard {

void TakeAutoFailure(App& app, const std::string& sentence) {
  if (!app.auto_mode) return;
  if (!app.by_update) {
    QuitWindow(app, "the automatic run failed: " + sentence);
    return;
  }
  // Otherwise the launcher copy, setup.ini and the uninstall entry stay old, the update is offered
  // again, and nothing would say why.
  util::LogLine("update failed: " + sentence);
  // From here the player decides: "Back" must not start the same build again by itself.
  app.auto_mode = false;
}

}  // namespace wizard
