#pragma once

#include "wizard/app.h"

namespace wizard {

// Starts builder::BuildGame on build_thread with the setup page's choices and shows the build page.
void StartBuild(App& app);

void PageBuild(App& app);
// Whether a build runs that nobody has asked to stop yet.
bool BuildStoppable(const builder::Progress& progress);
void BottomBarBuild(App& app);

// "Ready to play": shortcut choices, then registration on leaving.
void PageDone(App& app);
void BottomBarDone(App& app);

// Registers the install with the chosen shortcuts; a failure lands in `message`.
void FinishInstall(App& app);

// "Close" on the done page (also the close box and Alt+F4): registers the install and closes. A
// failed registration keeps the window open with its reason; asked again, it closes. In the
// automatic mode the failure goes to TakeAutoFailure.
void CloseFromDone(App& app);

}  // namespace wizard
