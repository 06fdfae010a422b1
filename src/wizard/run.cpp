#include "wizard/run.h"

#include <windows.h>

#include <objbase.h>

#include <imgui_impl_win32.h>

#include "cli/prepare.h"
#include "install/launcher.h"
#include "install/uninstall.h"
#include "update/download.h"
#include "util/env.h"
#include "util/log.h"
#include "util/text.h"
#include "wizard/app.h"
#include "wizard/closing.h"
#include "wizard/installed_page.h"
#include "wizard/redraw.h"
#include "wizard/single_window.h"
#include "wizard/startup.h"
#include "wizard/window.h"

namespace wizard {

namespace {

// Drains the message queue; false once WM_QUIT was among the messages.
bool PumpMessages() {
  bool quit = false;
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) quit = true;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return !quit;
}

// A later start for the same game asked for this window, and allowed it the foreground.
void ComeForward(HWND hwnd) {
  if (IsIconic(hwnd)) ShowWindow(hwnd, SW_RESTORE);
  SetForegroundWindow(hwnd);
}

}  // namespace

// Shown, the window draws only when something changed or moves with time; the hidden and the
// picture modes draw every frame, as their frame counts expect.
void FrameLoop(App& app, bool hidden, const std::function<bool(int)>& watch) {
  std::wstring shot = util::GetEnv(L"KVR_SETUP_SHOT");
  bool every_frame = hidden || !shot.empty();
  int frames = 0;
  int drawn = 0;
  int settled = 0;
  Pace pace;
  while (!app.quit && PumpMessages()) {
    if (PictureStale) PictureChanged(pace);
    PictureStale = false;
    Woken woken = AwaitDue(pace, app.single_window.wake);
    if (woken == Woken::Also || WakeRequested(app.single_window)) ComeForward(MainWindow.hwnd);
    // A message goes through the window procedure first, which tells whether it changes the picture.
    if (woken == Woken::Message) continue;
    if (watch && !watch(++drawn)) break;
    // Minimised or covered, the window keeps its pages' logic going ten times a second and draws
    // nothing: a build beside it gets the processor.
    bool resting = WindowResting();
    bool ran = DrawAndRender(app, !resting);
    if (app.auto_mode && app.page == Page::Uninstalled) QuitWindow(app, "the automatic uninstall finished");
    if (!ran || resting) {
      RestUntilMessage(100);
      continue;
    }
    if (!shot.empty()) {
      ++frames;
      settled = Settled(app) ? settled + 1 : 0;
      if (ShotDue(frames, settled)) {
        SaveBackBuffer(shot);
        QuitWindow(app, "the picture was taken");
      }
    }
    PresentFrame(hidden);
    if (!every_frame) FrameDrawn(app, pace);
  }
}

namespace {

// After an uninstall only the launcher and the emptied game folder remain.
void RemoveWhatIsLeft(App& app) {
  // A forced Uninstalled page without an installed game has nothing of its own to remove.
  if (app.manifest.folder.empty()) return;
  // No update worker may outlive the program's files.
  update::StopUpdate(app.update);
  if (install::RunsAsLauncher()) {
    install::ScheduleSelfDelete(app.manifest.folder);
    return;
  }
  install::RemoveLauncherAndEmptyFolder(app.manifest.folder);
}

int Finish(App& app) {
  if (app.page == Page::Uninstalled) RemoveWhatIsLeft(app);
  CoUninitialize();
  return ExitCodeFor(app);
}

}  // namespace

int Run(const cli::Args& args) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  ImGui_ImplWin32_EnableDpiAwareness();
  App app;
  PrepareApp(app, args);
  if (app.other_window) {
    // The player clicked "Update now" and waits for this setup: a word beats a window that never comes.
    if (app.by_update && util::GetEnv(L"KVR_SETUP_HIDDEN").empty()) {
      MessageBoxW(nullptr, util::Utf8ToWide("The update could not start: " + app.message).c_str(),
                  L"Korvath Eldrune Setup", MB_ICONWARNING);
    }
    CoUninitialize();
    // The update did not happen; a second launcher did what was asked of it.
    return app.by_update ? cli::kExitOther : cli::kExitOk;
  }

  bool hidden = !util::GetEnv(L"KVR_SETUP_HIDDEN").empty();
  if (!OpenWindow(hidden)) {
    util::LogLine("The setup's window could not be created (Direct3D 11 is not available).");
    MessageBoxW(nullptr, L"The setup's window could not be created (Direct3D 11 is not available).",
                L"Korvath Eldrune Setup", MB_ICONERROR);
    EndWorkersOrProcess(app, kWorkersEndMs);
    CoUninitialize();
    return cli::kExitOther;
  }
  FrameLoop(app, hidden);
  // Gone at once, so nobody watches a window that no longer answers while the workers end.
  HideMainWindow();
  util::LogLineUnlessBusy("window closed: " +
                          (app.close_reason.empty() ? std::string("it was ended from outside") : app.close_reason));
  EndWorkersOrProcess(app, kWorkersEndMs);
  // An uninstall that ended after the last frame still leaves only the launcher behind.
  TakeUninstallDone(app);
  CloseWindow();
  return Finish(app);
}

}  // namespace wizard
