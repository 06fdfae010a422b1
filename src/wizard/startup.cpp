/*
 * Prepares the App for its first frame from the command line and the environment. PrepareApp finds
 * an installed game's manifest, loads the setup package, picks the folders and opens the log. With
 * a manifest it then claims the game's single window and opens the installed page; without one it
 * starts the search for game copies and the tools check. KVR_SETUP_PAGE and
 * KVR_SETUP_AUTO_UNINSTALL are applied last, so they override the page chosen before.
 */
#include "wizard/startup.h"

#include <windows.h>

#include "gamecopy/discovery.h"
#include "install/launcher.h"
#include "install/location.h"
#include "install/registration.h"
#include "install/uninstall.h"
#include "install/uninstall_entry.h"
#include "update/release_check.h"
#include "util/env.h"
#include "util/log.h"
#include "util/text.h"
#include "wizard/auto_failure.h"
#include "wizard/installed_page.h"
#include "wizard/redraw.h"
#include "wizard/single_window.h"

#include "kvr_version.h"

namespace wizard {

namespace fs = std::filesystem;

std::optional<install::InstallManifest> FindManifest(const cli::Args& args, bool as_launcher) {
  std::string update = args.Value("update");
  // A --update folder is final: if it has no manifest, nothing else is tried.
  if (!update.empty()) return install::ReadInstallManifest(util::Utf8ToWide(update));
  fs::path own = util::ProgramFolder();
  std::error_code error;
  if (as_launcher || fs::exists(own / L"setup.ini", error)) {
    if (auto manifest = install::ReadInstallManifest(own)) return manifest;
  }
  std::wstring install = util::GetEnv(L"KVR_SETUP_INSTALL");
  if (!install.empty()) {
    if (auto manifest = install::ReadInstallManifest(install)) return manifest;
  }
  // With KVR_SETUP_GAME set the run is about that copy, so no registered game is looked up.
  if (util::GetEnv(L"KVR_SETUP_GAME").empty()) return install::FindInstalledGame();
  return std::nullopt;
}

std::optional<ForcedPage> ForcedPageFor(const std::wstring& value) {
  if (value == L"files") return ForcedPage{Page::Setup};
  if (value == L"build") return ForcedPage{Page::Build};
  if (value == L"done") return ForcedPage{Page::Done};
  if (value == L"installed") return ForcedPage{Page::Installed};
  if (value == L"uninstall") return ForcedPage{Page::Installed, true};
  if (value == L"uninstalled") return ForcedPage{Page::Uninstalled};
  return std::nullopt;
}

bool Settled(const App& app) {
  // A window that never started a discovery (the installed pages) need not wait for one.
  bool tools_known = app.tools_checked || !app.tools_busy;
  return !app.scanning && !app.identifying && tools_known && app.update.status != update::UpdateStatus::Checking;
}

// For example, 50 frames with 21 settled in a row is due; after 3000 frames the picture is taken
// whatever still runs.
bool ShotDue(int frames, int settled) { return frames > 3000 || (frames > 40 && settled > 20); }

namespace {

void LoadPackage(App& app, const std::optional<install::InstallManifest>& manifest, bool as_launcher) {
  app.sdk_folder = gamecopy::SdkFolder();
  std::error_code error;
  // The launcher finds the package it was built from.
  if (!fs::exists(app.sdk_folder / L"sdk.ini", error) && manifest && !manifest->package.empty()) {
    app.sdk_folder = manifest->package / L"sdk";
  }
  app.package = gamecopy::LoadSetupPackage(app.sdk_folder);
  // The launcher keeps the version it was built with; a setup shows the package's version when the
  // package has one.
  if (!as_launcher && !app.package.package_version.empty()) app.version = app.package.package_version;
}

void ChooseFolders(App& app) {
  std::wstring work = util::GetEnv(L"KVR_SETUP_WORK");
  app.work_folder = work.empty() ? install::DefaultBuildFolder() : fs::path(work);
  std::wstring install = util::GetEnv(L"KVR_SETUP_INSTALL");
  SetInstallText(app, util::WideToUtf8(install.empty() ? install::DefaultInstallFolder().wstring() : install));
  // Any non-empty value turns on auto mode.
  app.auto_mode = !util::GetEnv(L"KVR_SETUP_AUTO").empty();
}

void StartLog(const App& app, bool has_manifest, bool as_launcher) {
  // Reads app.manifest, so PrepareApp must copy the manifest in before calling this.
  util::SetLogFile(has_manifest ? app.manifest.folder / L"UserData" / L"logs" / L"setup.log"
                                : util::DataFolder() / L"setup.log");
  util::LogLine("---- KVR Setup " + app.version + (as_launcher ? " (launcher)" : "") + ": " +
                util::WideToUtf8(GetCommandLineW()));
}

// An installed game has one window: a later start asks the earlier one forward and ends.
bool ClaimTheGame(App& app) {
  std::string error;
  if (ClaimGameWindow(app.manifest.folder, ClaimWaitMs(app.by_update), app.single_window, error)) return true;
  util::LogLine(app.by_update ? "update failed: " + error : error);
  app.other_window = true;
  // Only an update's setup puts the reason on screen; any other start only logs it.
  if (app.by_update) app.message = error;
  return false;
}

void OpenInstalled(App& app, const cli::Args& args) {
  app.installed = true;
  app.page = Page::Installed;
  if (args.Has("uninstall")) app.ask_uninstall = true;
  if (app.by_update) {
    StartRepair(app);
    app.auto_mode = true;
    // A package that cannot rebuild the game leaves the window on the installed page, saying why.
    if (app.page == Page::Installed) TakeAutoFailure(app, app.message);
  } else if (!app.manifest.by_launcher && !args.Has("uninstall")) {
    // The release check runs only for a game not installed by the launcher and not opened to
    // uninstall.
    update::StartUpdateCheck(app.update, app.version);
  }
}

void StartSearch(App& app) {
  std::vector<std::wstring> given;
  std::wstring game = util::GetEnv(L"KVR_SETUP_GAME");
  if (!game.empty()) given.push_back(game);
  // Without a scan the given copy is added on this thread and `scanning` never becomes true.
  if (!util::GetEnv(L"KVR_SETUP_NO_SCAN").empty()) {
    for (const std::wstring& path : given) AddGameCopy(app, path);
  } else {
    app.scanning = true;
    // The worker holds the App by reference, and stop_scan ends it between found copies.
    app.scan_thread = std::thread([&app, given] {
      for (const std::wstring& path : given) AddGameCopy(app, path);
      for (const fs::path& found : gamecopy::FindGameCopies(app.stop_scan)) {
        if (app.stop_scan) break;
        AddGameCopy(app, found.wstring());
      }
      app.scanning = false;
      WakeUi();
    });
  }
  StartToolsCheck(app);
}

void ApplyForcedStart(App& app) {
  if (auto forced = ForcedPageFor(util::GetEnv(L"KVR_SETUP_PAGE"))) {
    app.page = forced->page;
    if (forced->ask_uninstall) app.ask_uninstall = true;
    if (forced->page == Page::Build) app.build_started = SteadyNow();
  }
  std::wstring auto_uninstall = util::GetEnv(L"KVR_SETUP_AUTO_UNINSTALL");
  if (!auto_uninstall.empty() && app.installed) {
    // Only "all" removes the saves; any other non-empty value keeps them.
    app.keep_saves = auto_uninstall != L"all";
    ConfirmUninstall(app);
    app.auto_mode = true;
  }
}

}  // namespace

void PrepareApp(App& app, const cli::Args& args) {
  app.version = KVR_VERSION_TEXT;
  bool as_launcher = install::RunsAsLauncher();
  std::optional<install::InstallManifest> manifest = FindManifest(args, as_launcher);
  LoadPackage(app, manifest, as_launcher);
  ChooseFolders(app);
  if (manifest) app.manifest = *manifest;
  StartLog(app, manifest.has_value(), as_launcher);
  if (manifest) {
    app.by_update = args.Has("update");
    // A window that lost the claim returns before any background work or forced page.
    if (!ClaimTheGame(app)) return;
    OpenInstalled(app, args);
  } else {
    StartSearch(app);
  }
  ApplyForcedStart(app);
}

}  // namespace wizard
