#pragma once

#include <optional>
#include <string>

#include "cli/args.h"
#include "install/manifest.h"
#include "wizard/app.h"

namespace wizard {

// The installed game this run is about: the --update folder, the program's own folder,
// KVR_SETUP_INSTALL, then the registered game, the first that has a manifest.
std::optional<install::InstallManifest> FindManifest(const cli::Args& args, bool as_launcher);

// Fills the App before the window opens: package, folders, log, first page and background work.
// When another window already has the installed game, it only asks that one forward and sets
// `other_window`: nothing is started.
void PrepareApp(App& app, const cli::Args& args);

// The first page KVR_SETUP_PAGE asks for, if any; "uninstall" also opens the uninstall dialog.
struct ForcedPage {
  Page page = Page::Setup;
  bool ask_uninstall = false;
};
std::optional<ForcedPage> ForcedPageFor(const std::wstring& value);

// Whether nothing in the background can still change the page: no scan, no identification, no
// first tools discovery and no release check running.
bool Settled(const App& app);

// Whether the screenshot mode takes its picture after `frames` frames, `settled` of them in a row
// with the background work finished.
bool ShotDue(int frames, int settled);

}  // namespace wizard
