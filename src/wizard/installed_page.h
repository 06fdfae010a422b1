#pragma once

#include "wizard/app.h"

namespace wizard {

void PageInstalled(App& app);
void PageUninstalled(App& app);
// The bottom bar of both pages.
void BottomBarInstalled(App& app);

// Starts the game, first preparing the shaders it saved last time when there are any.
void PlayGame(App& app);
// Once the shader step before playing has ended, well or not, starts the game; on any page.
void TakeShadersReady(App& app);
// Starts kvr.exe in the game folder and closes the window; a failure lands in `message`.
void LaunchGame(App& app);
// Shows the setup page for rebuilding the installed game.
void StartRepair(App& app);
// The uninstall dialog's "Uninstall": removes the game on a worker; the page shows "Removing...".
void ConfirmUninstall(App& app);
// Once the uninstall worker has ended, shows the Uninstalled page with what it could not remove.
void TakeUninstallDone(App& app);

}  // namespace wizard
