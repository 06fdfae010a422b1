#pragma once

#include "wizard/app.h"

namespace wizard {

void PageInstalled(App& app);
void PageUninstalled(App& app);
// The bottom bar of both pages.
void BottomBarInstalled(App& app);

// Starts the game, first preparing the shaders it saved last time when there are any.
void PlayGame(App& app);
// Starts kvr.exe in the game folder and closes the window; a failure lands in `message`.
void LaunchGame(App& app);
// Shows the setup page for rebuilding the installed game.
void StartRepair(App& app);
// The uninstall dialog's "Uninstall": removes the game and shows the Uninstalled page.
void ConfirmUninstall(App& app);

}  // namespace wizard
