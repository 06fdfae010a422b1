#include "wizard/closing.h"

#include <windows.h>

#include "cli/prepare.h"
#include "util/log.h"
#include "util/text.h"
#include "util/thread.h"

namespace wizard {

int ExitCodeFor(const App& app) {
  bool failed_build = app.progress.done && !app.progress.succeeded;
  // A built game left unregistered has no launcher, no uninstall entry and no shortcuts.
  bool unregistered = app.progress.succeeded && app.page == Page::Done && !app.registered;
  return failed_build || unregistered ? cli::kExitOther : cli::kExitOk;
}

bool JoinWorkersWithin(App& app, unsigned long bound_ms) {
  // Stopped half way, an uninstall would leave a game that neither runs nor uninstalls.
  if (app.uninstall_thread.joinable()) app.uninstall_thread.join();
  AskWorkersToStop(app);
  HANDLE joined = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!joined) {
    JoinWorkers(app);
    return true;
  }
  std::thread joiner;
  // Without a thread to join them on, nothing bounds the wait: the process ends without them.
  if (!util::StartThread(joiner, [&app, joined] {
        JoinWorkers(app);
        SetEvent(joined);
      })) {
    return false;
  }
  if (WaitForSingleObject(joined, bound_ms) != WAIT_OBJECT_0) {
    // The joiner may still set the event: both stay until the process ends.
    joiner.detach();
    return false;
  }
  joiner.join();
  CloseHandle(joined);
  return true;
}

void EndWorkersOrProcess(App& app, unsigned long bound_ms) {
  if (JoinWorkersWithin(app, bound_ms)) return;
  bool build_cut_off = app.page == Page::Build && !app.progress.done;
  int code = build_cut_off ? cli::kExitOther : ExitCodeFor(app);
  util::LogLineUnlessBusy(util::Format(
      "workers still running %lu ms after the window closed; the setup ends without them", bound_ms));
  // Returning would free the App they still use; ending here runs no other thread's code again.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
}

}  // namespace wizard
