#pragma once

#include "wizard/app.h"

namespace wizard {

// How long the workers get to end once the window has gone. A worker that has not noticed its stop
// by then (a read of a drive that no longer answers) is not waited for.
inline constexpr unsigned long kWorkersEndMs = 5000;

// The process's exit code for what the run did: 4 when a build ran and did not end well, or when a
// built game was left unregistered; 0 otherwise.
int ExitCodeFor(const App& app);

// Lets an uninstall finish, asks every other worker to stop and joins them all on a thread of its
// own. False when some had not ended within `bound_ms`; they are then left running.
bool JoinWorkersWithin(App& app, unsigned long bound_ms);

// JoinWorkersWithin, and past the bound the process ends at once, with ExitCodeFor (4 for a build
// cut off): its children go with their kill jobs, Microsoft's installer, which is the user's, goes on.
void EndWorkersOrProcess(App& app, unsigned long bound_ms);

}  // namespace wizard
