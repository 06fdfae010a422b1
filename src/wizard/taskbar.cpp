/*
 * Drives the progress shown on the window's taskbar button. TaskbarFactsOf reads the App,
 * TaskbarProgressFor maps those facts to a mark and a value, and ShowTaskbarProgress sends the
 * result through the ITaskbarList3 interface that OnTaskbarButtonCreated takes. The interface, its
 * window and the last state sent are file-wide and serve one window. ReleaseTaskbar clears them
 * all.
 */
#include "wizard/taskbar.h"

#include <objbase.h>
#include <shobjidl.h>

#include <algorithm>

#include "builder/build_plan.h"

namespace wizard {
namespace {

ITaskbarList3* Taskbar = nullptr;
HWND TaskbarWindow = nullptr;
TaskbarProgress Shown;
// The button shows nothing we know of yet: the next state is sent whatever it is.
bool ShownStale = true;

TBPFLAG FlagFor(TaskbarMark mark) {
  switch (mark) {
    case TaskbarMark::None: return TBPF_NOPROGRESS;
    case TaskbarMark::Normal: return TBPF_NORMAL;
    case TaskbarMark::Paused: return TBPF_PAUSED;
    case TaskbarMark::Error: return TBPF_ERROR;
  }
  return TBPF_NOPROGRESS;
}

}  // namespace

TaskbarProgress TaskbarProgressFor(const TaskbarFacts& facts) {
  if (facts.page != Page::Build || facts.succeeded) return {};
  // Clamped and truncated: a fraction of 0.4567 gives 456, and 1.2 gives 1000.
  int permille = static_cast<int>(std::clamp(facts.fraction, 0.0f, 1.0f) * 1000);
  // Checked before `finished`, so a build the user stopped still shows paused, not the error mark,
  // once it ends.
  if (facts.cancel || facts.stop_dialog) return {TaskbarMark::Paused, permille};
  if (facts.finished) return {TaskbarMark::Error, permille};
  return {TaskbarMark::Normal, permille};
}

TaskbarFacts TaskbarFactsOf(const App& app) {
  TaskbarFacts facts;
  facts.page = app.page;
  facts.finished = app.progress.done;
  facts.succeeded = app.progress.succeeded;
  facts.cancel = app.progress.cancel;
  facts.stop_dialog = app.stop_dialog_open;
  facts.fraction = builder::OverallFraction(app.progress);
  return facts;
}

UINT TaskbarButtonCreatedMessage() {
  static const UINT message = RegisterWindowMessageW(L"TaskbarButtonCreated");
  return message;
}

void OnTaskbarButtonCreated(HWND hwnd) {
  // Set even when the interface is already held, because a restarted Explorer's new button needs
  // the state again.
  ShownStale = true;
  if (Taskbar) return;
  ITaskbarList3* list = nullptr;
  if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&list)))) return;
  if (FAILED(list->HrInit())) {
    list->Release();
    return;
  }
  Taskbar = list;
  TaskbarWindow = hwnd;
}

void ShowTaskbarProgress(const TaskbarProgress& progress) {
  if (!Taskbar || (!ShownStale && progress == Shown)) return;
  // A failing call (E_NOTIMPL where the taskbar has no progress) changes nothing the user sees.
  Taskbar->SetProgressState(TaskbarWindow, FlagFor(progress.mark));
  // TBPF_NOPROGRESS takes no value, so None sends the state alone.
  if (progress.mark != TaskbarMark::None) Taskbar->SetProgressValue(TaskbarWindow, progress.permille, 1000);
  Shown = progress;
  ShownStale = false;
}

TaskbarProgress ShownTaskbarProgress() {
  return Taskbar ? Shown : TaskbarProgress{};
}

bool HasTaskbarList() {
  return Taskbar != nullptr;
}

void ReleaseTaskbar() {
  if (Taskbar) Taskbar->Release();
  Taskbar = nullptr;
  TaskbarWindow = nullptr;
  Shown = {};
  ShownStale = true;
}

bool FlashAtBuildEnd(bool foreground, bool minimised) {
  return !foreground || minimised;
}

void FlashIfUnseen(HWND hwnd) {
  if (!hwnd || !FlashAtBuildEnd(GetForegroundWindow() == hwnd, IsIconic(hwnd))) return;
  FLASHWINFO flash{};
  flash.cbSize = sizeof(flash);
  flash.hwnd = hwnd;
  // Flashes the taskbar button only, and keeps flashing until the window comes to the foreground.
  flash.dwFlags = FLASHW_TRAY | FLASHW_TIMERNOFG;
  FlashWindowEx(&flash);
}

}  // namespace wizard
