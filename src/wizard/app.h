#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "builder/progress.h"
#include "gamecopy/identify.h"
#include "gamecopy/setup_package.h"
#include "install/manifest.h"
#include "toolchain/tools_discovery.h"
#include "update/update_state.h"
#include "wizard/single_window.h"
#include "wizard/space_check.h"

namespace wizard {

enum class Page : int32_t {
  Setup = 0,
  Build = 1,
  Done = 2,
  Installed = 3,
  Uninstalled = 4,
};

// Everything the window shows, for the whole run. Worker threads write their results here; the UI
// thread reads them, under `lock` for the copies and the tools texts.
struct App {
  // Pages and modes
  Page page = Page::Setup;
  std::string version;  // the built-in version until the setup package names its own
  bool repair = false;
  bool auto_mode = false;
  // Started by a launcher's "Update now" (--update) for an installed game: a failure stays on screen.
  bool by_update = false;
  bool quit = false;
  std::string close_reason;  // why the window closes, for the setup log

  // The one window of an installed game
  SingleWindow single_window;  // holds the game folder while this window is about it
  bool other_window = false;   // another window has the game; it was asked forward, and this one never opens

  // Setup package
  std::filesystem::path sdk_folder;
  gamecopy::SetupPackage package;

  // Game copies; `lock` also guards tools, tools_status and tools_error.
  std::mutex lock;
  std::vector<gamecopy::GameCheck> copies;
  int selected_copy = -1;
  std::atomic<bool> scanning{false};
  std::atomic<bool> stop_scan{false};  // also ends the identification of picked copies
  std::thread scan_thread;
  // Picked, dropped or repaired copies waiting to be identified, under `lock`. Identifying reads the
  // copy, which on a USB disk or a network drive takes seconds, so a worker does it.
  std::vector<std::wstring> pending_copies;
  std::atomic<bool> identifying{false};
  std::thread identify_thread;

  // C++ tools
  toolchain::ToolsInfo tools;
  std::string tools_status;
  std::string tools_error;
  std::atomic<bool> tools_checked{false};
  std::atomic<bool> tools_busy{false};
  std::atomic<bool> stop_tools{false};  // ends a discovery or our wait on Microsoft's installer
  std::thread tools_thread;

  // Choices of the setup page
  std::string install_text;       // as typed or pasted, whatever its length
  bool install_text_cut = false;  // longer than kLongestInstallText: the build is refused
  SpaceCheck space;
  std::filesystem::path work_folder;
  int jobs = 0;  // 0: automatic

  // Build
  builder::Progress progress;
  std::thread build_thread;
  int64_t build_started = 0;  // steady-clock nanoseconds
  int64_t stage_started[5] = {};
  double stage_seconds[5] = {};
  int shown_stage = -1;
  bool show_details = false;
  bool ask_stop = false;
  bool stop_dialog_open = false;  // "Stop the build?" showed in the last frame
  bool stop_closes = false;       // the close box asked "Stop the build?": stopping also closes the window
  bool build_end_seen = false;    // the page has noticed this build's end
  std::string report_note;        // where "Copy a report" saved the report, or why it could not
  bool report_failed = false;
  double build_minutes = 0;

  // Installed game
  install::InstallManifest manifest;
  bool installed = false;
  bool want_desktop = true;
  bool want_start_menu = true;
  bool ask_uninstall = false;
  bool keep_saves = true;
  std::vector<std::string> leftovers;
  std::string leftovers_note;  // whether "Copy the list" reached the clipboard
  std::thread uninstall_thread;
  std::atomic<bool> uninstalling{false};    // the uninstall worker runs
  std::atomic<bool> uninstall_done{false};  // it has ended and written `leftovers`
  std::string message;
  bool registered = false;      // the install was registered from the done page
  bool close_refused = false;   // a close was refused once because the registration failed
  update::UpdateState update;
  std::thread play_thread;
  std::atomic<bool> preparing_shaders{false};
  std::atomic<bool> shaders_ready{false};
};

// The longest install-folder text, in UTF-8 bytes, that a build takes.
inline constexpr size_t kLongestInstallText = 1023;

// The text of the install-folder box as a path: without surrounding spaces, and without the one pair
// of quotes Explorer's "Copy as path" puts around it.
std::filesystem::path InstallFolder(const App& app);

// Replaces the install-folder box's text. A path (as InstallFolder takes it) longer than
// kLongestInstallText is kept whole and marked cut, which refuses the build until it is changed.
void SetInstallText(App& app, const std::string& text);

// Identifies `path` on the calling thread and lists it; a supported copy is selected unless a
// supported one already is, or when the same path is added again.
void AddGameCopy(App& app, const std::wstring& path);

// Hands `paths` to the identify worker, starting it when none runs; on the UI thread only. Each is
// listed as AddGameCopy lists it.
void QueueGameCopies(App& app, const std::vector<std::wstring>& paths);

// Closes the window after this frame; `reason` goes into the setup log.
void QuitWindow(App& app, const std::string& reason);

// Starts a tools discovery on tools_thread unless a discovery or a fix runs.
void StartToolsCheck(App& app);

// Tells every worker of the window to stop: the scan and identification, the tools, the space
// check, the build, the shader step and the update. An uninstall is let finish.
void AskWorkersToStop(App& app);

// Joins every worker of the window, the uninstall's included.
void JoinWorkers(App& app);

// Asks every worker to stop, then joins them.
void StopThreads(App& app);

// Nanoseconds of the steady clock, the time base of the build page.
int64_t SteadyNow();

}  // namespace wizard
