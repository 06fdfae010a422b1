#include "wizard/installed_page.h"

#include <windows.h>

#include <shellapi.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include <imgui.h>

#include "builder/build_plan.h"
#include "builder/shaders.h"
#include "install/uninstall.h"
#include "update/download.h"
#include "util/env.h"
#include "util/log.h"
#include "util/text.h"
#include "wizard/texts.h"
#include "wizard/clipboard.h"
#include "wizard/display_path.h"
#include "wizard/installed_rules.h"
#include "wizard/look.h"
#include "wizard/redraw.h"
#include "wizard/widgets.h"

namespace wizard {

namespace fs = std::filesystem;

namespace {

constexpr char kUninstallDialog[] = "Uninstall Korvath Eldrune?";

UpdateView ReadUpdate(App& app) {
  UpdateView view;
  {
    std::lock_guard<std::mutex> guard(app.update.mutex);
    view.status = app.update.status;
    view.release_name = app.update.release.tag_name;
    view.error = app.update.error;
  }
  view.fraction = app.update.progress;
  view.by_launcher = app.manifest.by_launcher;
  return view;
}

// Without a game folder (a forced page with nothing installed) a name joined to it would be looked
// up wherever the window was started.
bool GameExists(const fs::path& folder) {
  std::error_code error;
  return !folder.empty() && fs::exists(folder / L"kvr.exe", error);
}

void UpdateSection(App& app) {
  UpdateCard card = UpdateCardFor(ReadUpdate(app));
  if (card.shown) {
    ActionCard(card.title.c_str(), card.subtitle, false,
               [&app, clickable = card.clickable] {
                 if (!clickable) return;
                 app.update.status = update::UpdateStatus::Available;
                 update::StartUpdateDownload(app.update, app.manifest.package);
               },
               card.enabled);
  }
  bool removing = app.uninstalling || app.update.stop;
  if (!removing && app.update.status == update::UpdateStatus::Ready &&
      update::LaunchNewSetup(app.update, app.manifest.folder)) {
    QuitWindow(app, "the update was handed to the new setup");
  }
}

void OpenSaves(const App& app) {
  if (app.manifest.folder.empty()) return;
  fs::path folder = app.manifest.folder / L"UserData";
  std::error_code ignored;
  fs::create_directories(folder, ignored);
  ShellExecuteW(nullptr, L"open", folder.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

void UninstallDialog(App& app) {
  if (app.ask_uninstall) {
    ImGui::OpenPopup(kUninstallDialog);
    app.ask_uninstall = false;
  }
  CentreNextDialog();
  if (!ImGui::BeginPopupModal(kUninstallDialog, nullptr, kDialogFlags)) return;
  ImGui::TextUnformatted("The game, its build files and its shortcuts are removed from this PC.");
  WrappedText(kMuted, "Your own disc image or folder is not touched.");
  Space(4);
  ImGui::Checkbox("Keep my saves and settings", &app.keep_saves);
  Space(8);
  ImVec2 size(Px(120), Px(36));
  if (SecondaryButton("Cancel", size) || ImGui::IsKeyPressed(ImGuiKey_Escape, false)) ImGui::CloseCurrentPopup();
  ImGui::SameLine();
  if (DangerButton("Uninstall", size)) {
    ConfirmUninstall(app);
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

// The game's files to list again for a repair: the installed ones, else the copy it was built from.
fs::path RepairCopy(const install::InstallManifest& manifest) {
  std::error_code error;
  if (!manifest.folder.empty() && fs::exists(manifest.folder / L"Default.xex", error)) return manifest.folder;
  if (!manifest.source.empty() && fs::exists(manifest.source, error)) return manifest.source;
  return {};
}

}  // namespace

void PageInstalled(App& app) {
  PageTitle("Korvath Eldrune is installed");
  std::string where = DisplayPath(app.manifest.folder.wstring());
  if (!app.manifest.version.empty()) where += kSeparator + ("version " + app.manifest.version);
  WrappedText(kMuted, where);
  Space(8);

  UpdateSection(app);

  // One thing at a time: the shader step before playing and a repair or an uninstall would share the
  // progress record and the game's folders.
  bool removing = app.uninstalling;
  bool busy = removing || app.preparing_shaders;
  PlayCard play = PlayCardFor(GameExists(app.manifest.folder), app.preparing_shaders);
  ActionCard("Play", play.subtitle, true, [&app] { PlayGame(app); }, play.enabled && !removing);
  ActionCard("Update or repair", "Build the game again from the files already installed. Saves and settings stay.",
             false, [&app] { StartRepair(app); }, !busy);
  ActionCard("Saves and settings", "Open the folder with your saves, settings, captures and logs", false,
             [&app] { OpenSaves(app); }, !removing);
  ActionCard("Uninstall", removing ? "Removing..." : "Remove the game from this PC", false,
             [&app] { app.ask_uninstall = true; }, !busy);
  if (!app.message.empty()) WrappedText(kAmber, app.message);

  UninstallDialog(app);
}

void PageUninstalled(App& app) {
  PageTitle("Uninstalled");
  WrappedText(kMuted, UninstalledSentence(app.keep_saves, DisplayPath((app.manifest.folder / L"UserData").wstring())));
  if (app.leftovers.empty()) return;
  Space(8);
  WrappedText(kAmber, "These could not be removed (in use?). Delete them by hand:");
  for (const std::string& leftover : app.leftovers) WrappedText(kText, leftover);
  // ImGui's text cannot be selected: the list goes to the clipboard whole, paths and all.
  if (SecondaryButton("Copy the list")) {
    std::string list;
    for (const std::string& leftover : app.leftovers) list += leftover + "\r\n";
    app.leftovers_note = CopyToClipboard(list) ? "Copied." : "The clipboard is busy: try again.";
  }
  if (!app.leftovers_note.empty()) {
    ImGui::SameLine();
    WrappedText(kMuted, app.leftovers_note);
  }
}

void BottomBarInstalled(App& app) {
  ImGui::PushStyleColor(ImGuiCol_Text, kMuted);
  ImGui::TextUnformatted((std::string(kAuthorCredit) + kSeparator + "launcher version " + app.version).c_str());
  ImGui::PopStyleColor();
  if (app.page != Page::Uninstalled) return;
  AlignRight(Px(100));
  if (ImGui::SmallButton("  Close  ")) QuitWindow(app, "the player closed the window");
}

void ConfirmUninstall(App& app) {
  if (app.uninstalling.exchange(true)) return;
  if (app.uninstall_thread.joinable()) app.uninstall_thread.join();
  app.uninstall_done = false;
  // With no game folder there is no installed game: the shortcuts, the uninstall entry and the
  // downloads it would also remove may belong to a game installed elsewhere.
  if (!app.manifest.folder.empty()) {
    // Our own open setup log would keep UserData\logs from going on systems that delete a file
    // only once its last handle is closed.
    util::SetLogFile({});
  }
  // An update still under way would write into the data folder after the uninstall emptied it. It
  // is told here and waited for by the uninstall, so the window never waits on a download.
  app.update.stop = true;
  app.uninstall_thread = std::thread([&app, manifest = app.manifest, keep_saves = app.keep_saves] {
    update::StopUpdate(app.update);
    std::vector<std::string> leftovers;
    if (!manifest.folder.empty()) leftovers = install::UninstallFiles(manifest, keep_saves);
    // The game's logs went with it: the rest of this run logs where a PC without the game does.
    if (!manifest.folder.empty()) util::SetLogFile(util::DataFolder() / L"setup.log");
    for (const std::string& leftover : leftovers) util::LogLine("uninstall: left behind " + leftover);
    app.leftovers = std::move(leftovers);
    app.uninstall_done = true;
    WakeUi();
  });
}

void TakeUninstallDone(App& app) {
  if (!app.uninstall_done.exchange(false)) return;
  if (app.uninstall_thread.joinable()) app.uninstall_thread.join();
  app.uninstalling = false;
  app.page = Page::Uninstalled;
}

void PlayGame(App& app) {
  if (app.preparing_shaders) return;
  if (builder::CountNewShaders(app.manifest.folder) == 0 || !app.package.problem.empty()) {
    LaunchGame(app);
    return;
  }
  if (app.play_thread.joinable()) app.play_thread.join();
  app.preparing_shaders = true;
  app.shaders_ready = false;
  app.progress.cancel = false;
  builder::Paths paths;
  paths.sdk_dir = app.sdk_folder;
  paths.game_dir = app.manifest.folder;
  paths.build_dir = app.manifest.build_dir.empty() ? app.work_folder : app.manifest.build_dir;
  paths.prepare_shaders = true;
  int jobs = app.jobs >= 1 ? app.jobs : builder::DefaultJobs();
  app.play_thread = std::thread([&app, paths, jobs] {
    std::string ignored;
    builder::AddSavedShaders(paths, jobs, app.progress, ignored);
    // The shader step is no build: a failure of it must not make the window's exit code say one failed.
    app.progress.done = false;
    app.shaders_ready = true;
    WakeUi();
  });
}

void TakeShadersReady(App& app) {
  if (!app.shaders_ready.exchange(false)) return;
  if (app.play_thread.joinable()) app.play_thread.join();
  app.preparing_shaders = false;
  LaunchGame(app);
}

void LaunchGame(App& app) {
  fs::path program = app.manifest.folder / L"kvr.exe";
  std::wstring command = util::Quote(program.wstring());
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  // The program is named, not searched for: no other kvr.exe can stand in for the game's.
  // The default error mode, not our quiet one: the game's own crashes are reported as any program's are.
  if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_DEFAULT_ERROR_MODE, nullptr,
                      app.manifest.folder.c_str(), &startup, &process)) {
    unsigned long code = GetLastError();
    app.message = util::Format("The game could not be started (error %lu).", code);
    util::LogLine(util::Format("the game could not be started: %s (error %lu: %s)",
                               util::WideToUtf8(program.wstring()).c_str(), code, util::ErrorText(code).c_str()));
    return;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  QuitWindow(app, "the game started");
}

void StartRepair(App& app) {
  if (app.sdk_folder.empty() || !app.package.problem.empty()) {
    app.message = "The setup package this game was built with is gone. Download the release again and run its "
                  "KVRSetup.exe.";
    return;
  }
  app.repair = true;
  SetInstallText(app, util::WideToUtf8(app.manifest.folder.wstring()));
  if (!app.manifest.build_dir.empty()) app.work_folder = app.manifest.build_dir;
  app.want_desktop = app.manifest.desktop;
  app.want_start_menu = app.manifest.start_menu;
  fs::path copy = RepairCopy(app.manifest);
  {
    std::lock_guard<std::mutex> guard(app.lock);
    app.copies.clear();
    app.selected_copy = -1;
  }
  if (!copy.empty()) QueueGameCopies(app, {copy.wstring()});
  StartToolsCheck(app);
  app.message.clear();
  app.page = Page::Setup;
}

}  // namespace wizard
