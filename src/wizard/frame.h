#pragma once

#include "wizard/app.h"

namespace wizard {

// Hands dropped paths to AddGameCopy while the setup page shows; otherwise they are dropped.
void TakeDroppedPaths(App& app);

// The close box and Alt+F4 do what the page's own way out does.
void TakeCloseRequest(App& app);

// The whole window for one frame: background, header, the page and its bottom bar.
void DrawFrame(App& app);

}  // namespace wizard
