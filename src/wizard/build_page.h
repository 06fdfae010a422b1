#pragma once

#include "wizard/app.h"

namespace wizard {

// Starts builder::BuildGame on build_thread with the setup page's choices and shows the build page.
void StartBuild(App& app);

void PageBuild(App& app);
void BottomBarBuild(App& app);

// "Ready to play": shortcut choices, then registration on leaving.
void PageDone(App& app);
void BottomBarDone(App& app);

// Registers the install with the chosen shortcuts; a failure lands in `message`.
void FinishInstall(App& app);

}  // namespace wizard
