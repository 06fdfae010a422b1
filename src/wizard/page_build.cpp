/*
 * Runs the build page. StartBuild resets the shared progress and the page's timers, fills in the
 * manifest and runs builder::BuildGame on app.build_thread. Each frame, PageBuild reads the
 * progress the worker updates, times the five stages, and draws a title, a progress ring, stage
 * lines, an error box and an optional log. BottomBarBuild offers Cancel, or Back and Try again
 * after a failure, and moves to the Done page once the build succeeds. Stopping goes through a
 * modal dialog that sets progress.cancel. The worker thread is joined before a new build starts,
 * on Back, and on success.
 */
#include "wizard/build_page.h"

#include <algorithm>
#include <cfloat>
#include <numbers>

#include "builder/build_game.h"
#include "builder/build_plan.h"
#include "install/game_folder.h"
#include "util/file_system.h"
#include "util/log.h"
#include "util/stay_awake.h"
#include "util/thread.h"
#include "wizard/auto_failure.h"
#include "wizard/build_text.h"
#include "wizard/look.h"
#include "wizard/redraw.h"
#include "wizard/report.h"
#include "wizard/taskbar.h"
#include "wizard/widgets.h"
#include "wizard/window.h"

namespace wizard {
namespace {

namespace fs = std::filesystem;

constexpr char kStopDialog[] = "Stop the build?";

builder::Paths BuildPaths(App& app) {
  builder::Paths paths;
  paths.sdk_dir = app.sdk_folder;
  paths.game_dir = InstallFolder(app);
  paths.build_dir = app.work_folder;
  std::lock_guard<std::mutex> guard(app.lock);
  // The copies list and selection are read under app.lock; an out-of-range selection leaves the
  // source empty.
  if (app.selected_copy >= 0 && app.selected_copy < static_cast<int>(app.copies.size())) {
    paths.source = app.copies[app.selected_copy].path;
  }
  paths.prepare_shaders = true;
  return paths;
}

void ResetProgress(builder::Progress& progress) {
  progress.cancel = false;
  builder::StartProgress(progress, 0);
  // "Try again" must not show the last build's counters until the new one sets its own.
  progress.bytes_done = 0;
  progress.bytes_total = 0;
  progress.parts_done = 0;
  progress.parts_total = 0;
  progress.shaders_done = 0;
  progress.shaders_total = 0;
  // The text fields are cleared under the progress mutex.
  std::lock_guard<std::mutex> guard(progress.mutex);
  progress.error.clear();
  progress.note.clear();
  progress.lines.clear();
}

void PrepareManifest(App& app, const builder::Paths& paths) {
  install::InstallManifest& manifest = app.manifest;
  manifest.folder = paths.game_dir;
  manifest.build_dir = paths.build_dir;
  // Rebuilding from the game folder itself must not forget where the game first came from.
  if (!util::SameFile(paths.source, paths.game_dir)) manifest.source = paths.source;
  // The package is the folder that holds the SDK folder.
  manifest.package = app.sdk_folder.parent_path();
  manifest.version = app.package.package_version;
  manifest.by_launcher = false;
}

// `done` first: it is stored last, so everything read after it belongs to the same end state.
BuildFacts ReadFacts(const builder::Progress& progress) {
  BuildFacts facts;
  facts.finished = progress.done;
  facts.succeeded = progress.succeeded;
  facts.running = progress.running;
  // Clamped to 0..4, the range of the five stage lines and the per-stage arrays indexed by it.
  facts.stage = std::clamp(progress.stage.load(), 0, 4);
  facts.bytes_done = progress.bytes_done;
  facts.bytes_total = progress.bytes_total;
  facts.parts_done = progress.parts_done;
  facts.parts_total = progress.parts_total;
  facts.shaders_done = progress.shaders_done;
  facts.shaders_total = progress.shaders_total;
  return facts;
}

ImU32 ToneColour(StageTone tone) {
  switch (tone) {
    case StageTone::Finished: return kGreen;
    case StageTone::Current: return kText;
    case StageTone::Failed: return kRed;
    case StageTone::Waiting: return kMuted;
  }
  return kMuted;
}

void DrawTitle(bool failed, bool cancel, double elapsed, float fraction) {
  if (failed) {
    PageTitle(StoppedTitle(cancel));
    WrappedText(kMuted, "See below for what went wrong. Finished parts are kept: building again carries on.");
  } else {
    PageTitle("Building your game");
    WrappedText(kMuted, EstimateText(elapsed, fraction));
  }
}

void DrawRing(float fraction) {
  const float radius = Px(74);
  const float ring = radius - Px(5);
  ImVec2 corner = ImGui::GetCursorScreenPos();
  ImVec2 centre(corner.x + radius, corner.y + radius);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddCircle(centre, ring, kRingTrack, 64, Px(8));
  // Below 0.1% no arc is drawn, which avoids a path of zero length.
  if (fraction > 0.001f) {
    const float top = -std::numbers::pi_v<float> / 2;
    // Screen y grows downwards, so growing angles run clockwise.
    draw->PathArcTo(centre, ring, top, top + 2 * std::numbers::pi_v<float> * std::min(fraction, 1.0f), 64);
    draw->PathStroke(kAccentMark, ImDrawFlags_None, Px(8));
  }
  std::string percent = PercentText(fraction);
  ImVec2 size = BoldFont->CalcTextSizeA(Px(28), FLT_MAX, 0.0f, percent.c_str());
  draw->AddText(BoldFont, Px(28), ImVec2(centre.x - size.x / 2, centre.y - size.y / 2), kText, percent.c_str());
  // Reserves the ring's square so the stages can follow on the same line.
  ImGui::Dummy(ImVec2(2 * radius, 2 * radius));
}

void DrawStages(const App& app, const BuildFacts& facts, int64_t now) {
  ImGui::BeginGroup();
  for (int i = 0; i < 5; ++i) {
    // Steady-clock nanoseconds turned into seconds.
    double current_seconds = static_cast<double>(now - app.stage_started[i]) / 1e9;
    StageLine line = StageLineFor(i, facts, app.stage_seconds[i], current_seconds);
    WrappedText(ToneColour(line.tone), line.text);
    if (!line.timer.empty()) {
      // Timers line up at a fixed 420 px column.
      ImGui::SameLine(Px(420));
      WrappedText(kMuted, line.timer);
    }
  }
  ImGui::EndGroup();
}

void DrawErrorBox(App& app) {
  ImGui::PushStyleColor(ImGuiCol_ChildBg, kErrorBox);
  ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, Px(9));
  if (ImGui::BeginChild("error", ImVec2(0, 0), ImGuiChildFlags_AlwaysUseWindowPadding | ImGuiChildFlags_AutoResizeY)) {
    WrappedText(kText, app.progress.Error());
    // A stopped build went as the user asked: there is nothing to report.
    if (!app.progress.cancel) {
      Space(6);
      if (SecondaryButton("Copy a report")) CopyReport(app);
      if (!app.report_note.empty()) {
        ImGui::SameLine();
        WrappedText(app.report_failed ? kRed : kMuted, app.report_note);
      }
    }
  }
  ImGui::EndChild();
  ImGui::PopStyleVar();
  ImGui::PopStyleColor();
  Space(6);
}

void DrawLog(const builder::Progress& progress) {
  ImGui::PushStyleColor(ImGuiCol_ChildBg, kLogPanel);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(Px(10), Px(8)));
  if (ImGui::BeginChild("log", ImVec2(0, Px(150)), ImGuiChildFlags_AlwaysUseWindowPadding)) {
    ImGui::PushFont(RegularFont, Px(13));
    // Only the last 300 lines are drawn, however long the log grows.
    for (const std::string& line : progress.TailLines(300)) ImGui::TextUnformatted(line.c_str(), line.c_str() + line.size());
    // Follow new lines, unless the user scrolled up to read.
    if (ImGui::GetScrollY() >= ImGui::GetScrollMaxY() - Px(20)) ImGui::SetScrollHereY(1.0f);
    ImGui::PopFont();
  }
  ImGui::EndChild();
  ImGui::PopStyleVar();
  ImGui::PopStyleColor();
}

bool BuildFailed(const builder::Progress& progress) { return progress.done && !progress.succeeded; }

void StopDialog(App& app) {
  if (app.ask_stop) {
    // The request opens the popup once; clearing it keeps the popup from being reopened every
    // frame.
    ImGui::OpenPopup(kStopDialog);
    app.ask_stop = false;
  }
  CentreNextDialog();
  // Records whether the modal shows this frame.
  app.stop_dialog_open = ImGui::BeginPopupModal(kStopDialog, nullptr, kDialogFlags);
  if (!app.stop_dialog_open) return;
  ImGui::TextUnformatted("Finished parts are kept: building again carries on where it stopped.");
  Space(8);
  // A build that ended by itself leaves nothing to stop; Esc answers "no".
  bool keep = PrimaryButton("Keep building", ImVec2(Px(150), Px(36)));
  // Also closes itself once the build is done, so a finished build cannot be stopped.
  if (keep || app.progress.done || ImGui::IsKeyPressed(ImGuiKey_Escape, false)) {
    app.stop_closes = false;
    ImGui::CloseCurrentPopup();
  }
  ImGui::SameLine();
  if (SecondaryButton("Stop", ImVec2(Px(110), Px(36)))) {
    // Only a request: the page stays on Build until the worker reports done.
    app.progress.cancel = true;
    // Asked by the close box, the answer also closes the window.
    if (app.stop_closes) QuitWindow(app, "the player closed the window and stopped the build");
    app.stop_closes = false;
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

}  // namespace

void StartBuild(App& app) {
  builder::Paths paths = BuildPaths(app);
  // Made on its own first: making the logs folder would make it with whatever access its parent passes on.
  util::FsResult game_folder = install::CreateGameFolder(paths.game_dir);
  std::error_code ignored;
  fs::path logs = paths.game_dir / L"UserData" / L"logs";
  // The logs folder is made only inside a game folder that could be created; its own errors are
  // ignored.
  if (game_folder.ok) fs::create_directories(logs, ignored);
  util::SetLogFile(logs / L"setup.log");

  // The previous worker is joined before the same thread object is used again.
  if (app.build_thread.joinable()) app.build_thread.join();
  // The build fills the game folder: what the space check walked before no longer holds.
  ResetSpaceCheck(app.space);
  ResetProgress(app.progress);
  // -1 lets the first frame record the start of stage 0.
  app.shown_stage = -1;
  std::fill(std::begin(app.stage_seconds), std::end(app.stage_seconds), 0.0);
  app.build_started = SteadyNow();
  app.build_end_seen = false;
  app.report_note.clear();
  app.report_failed = false;
  PrepareManifest(app, paths);
  // The page switches before the folder check, so a failure shows on the build page with its error
  // box.
  app.page = Page::Build;
  if (!game_folder.ok) {
    builder::FailProgress(app.progress, "Could not create the game folder " + game_folder.message);
    return;
  }

  // A job count below 1 means the builder's default.
  int jobs = app.jobs >= 1 ? app.jobs : builder::DefaultJobs();
  // The outcome travels in the progress flags; the result code adds nothing here.
  bool started = util::StartThread(app.build_thread, [&progress = app.progress, paths, jobs] {
    util::StayAwake awake;
    builder::BuildGame(paths, jobs, progress);
    WakeUi();
  });
  if (!started) builder::FailProgress(app.progress, util::kThreadStartFailed);
}

bool BuildStoppable(const builder::Progress& progress) { return !progress.done && !progress.cancel; }

void PageBuild(App& app) {
  int64_t now = SteadyNow();
  BuildFacts facts = ReadFacts(app.progress);
  TrackStage(app.stage_started, app.stage_seconds, app.shown_stage, facts.stage, now);
  double elapsed = static_cast<double>(now - app.build_started) / 1e9;
  bool failed = facts.finished && !facts.succeeded;
  // The window flashes once per build, when its end is first seen.
  if (facts.finished && !app.build_end_seen) {
    app.build_end_seen = true;
    FlashIfUnseen(MainWindow.hwnd);
  }
  float fraction = builder::OverallFraction(app.progress);

  DrawTitle(failed, app.progress.cancel, elapsed, fraction);
  Space(10);
  DrawRing(fraction);
  ImGui::SameLine(0, Px(28));
  DrawStages(app, facts, now);
  Space(10);
  if (failed) DrawErrorBox(app);
  if (ImGui::SmallButton(app.show_details ? "Hide details" : "Show details")) app.show_details = !app.show_details;
  if (app.show_details) DrawLog(app.progress);
}

void BottomBarBuild(App& app) {
  WrappedText(kMuted, "Version " + app.version);
  const ImVec2 button(Px(150), Px(40));
  if (!BuildFailed(app.progress)) {
    AlignRight(button.x);
    if (SecondaryButton("Cancel", button, app.progress.cancel)) app.ask_stop = true;
  } else {
    // In auto mode the failure is handed on with its error text.
    if (app.auto_mode) TakeAutoFailure(app, app.progress.Error());
    AlignRightPair(button.x, button.x);
    if (SecondaryButton("Back", button)) {
      // A failed build is done, so this join waits for the worker's return.
      if (app.build_thread.joinable()) app.build_thread.join();
      app.page = Page::Setup;
    }
    ImGui::SameLine();
    // StartBuild joins the old worker and resets everything itself.
    if (PrimaryButton("Try again", button)) StartBuild(app);
  }
  StopDialog(app);
  // After the stop dialog, which closes itself when the build has ended.
  if (app.progress.done && app.progress.succeeded) {
    if (app.build_thread.joinable()) app.build_thread.join();
    // Nanoseconds turned into minutes for the Done page.
    app.build_minutes = static_cast<double>(SteadyNow() - app.build_started) / 1e9 / 60;
    app.installed = true;
    app.page = Page::Done;
  }
}

}  // namespace wizard
