#include "wizard/redraw.h"

#include <windows.h>

#include <algorithm>

#include <imgui.h>
#include <imgui_internal.h>

namespace wizard {

namespace {

// The build's ring, counters and elapsed time move at least this often.
constexpr unsigned long kProgressMs = 100;
// ImGui's caret shows for 0.8 s of every 1.2 s.
constexpr unsigned long kCaretMs = 200;
// A running worker's end is seen within this even if it never wakes the window itself.
constexpr unsigned long kBusyMs = 250;

HANDLE WakeEvent() {
  static HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  return event;
}

}  // namespace

RedrawFacts RedrawFactsOf(const App& app, int frames_since_wake) {
  RedrawFacts facts;
  facts.frames_since_wake = frames_since_wake;
  update::UpdateStatus update = app.update.status;
  bool building = app.page == Page::Build && !app.progress.done;
  facts.progress_moving = building || app.preparing_shaders || update == update::UpdateStatus::Downloading ||
                          update == update::UpdateStatus::Unpacking;
  facts.worker_busy = app.scanning || app.identifying || app.tools_busy || app.space.busy || app.uninstalling ||
                      update == update::UpdateStatus::Checking;
  facts.typing = ImGui::GetCurrentContext() && ImGui::GetIO().WantTextInput;
  facts.input_queued = ImGui::GetCurrentContext() && !ImGui::GetCurrentContext()->InputEventsQueue.empty();
  return facts;
}

unsigned long RedrawWait(const RedrawFacts& facts) {
  // ImGui takes a button's press and its release in frames of their own: input that came at once
  // is all taken only after as many frames.
  if (facts.frames_since_wake < kSettleFrames || facts.input_queued) return 0;
  unsigned long wait = INFINITE;
  if (facts.progress_moving) wait = std::min(wait, kProgressMs);
  if (facts.typing) wait = std::min(wait, kCaretMs);
  if (facts.worker_busy) wait = std::min(wait, kBusyMs);
  return wait;
}

void WakeUi() {
  if (HANDLE event = WakeEvent()) SetEvent(event);
}

Woken WaitForWake(unsigned long milliseconds, void* also) {
  HANDLE handles[2];
  DWORD count = 0;
  if (also) handles[count++] = also;
  if (HANDLE event = WakeEvent()) handles[count++] = event;
  DWORD woken = MsgWaitForMultipleObjectsEx(count, handles, milliseconds, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  if (woken == WAIT_TIMEOUT || woken == WAIT_FAILED) return Woken::Timeout;
  if (woken == WAIT_OBJECT_0 + count) return Woken::Message;
  return also && woken == WAIT_OBJECT_0 ? Woken::Also : Woken::Wake;
}

}  // namespace wizard

namespace wizard {

void FrameDrawn(const App& app, Pace& pace) {
  ++pace.frames_since_wake;
  unsigned long wait = RedrawWait(RedrawFactsOf(app, pace.frames_since_wake));
  pace.waiting = wait != 0;
  pace.due = wait == INFINITE || wait == 0 ? 0 : GetTickCount64() + wait;
}

void PictureChanged(Pace& pace) {
  pace.frames_since_wake = 0;
  pace.waiting = false;
}

Woken AwaitDue(Pace& pace, void* also) {
  if (!pace.waiting) return Woken::Timeout;
  unsigned long left = INFINITE;
  if (pace.due) {
    ULONGLONG now = GetTickCount64();
    left = now >= pace.due ? 0 : static_cast<unsigned long>(pace.due - now);
  }
  Woken woken = WaitForWake(left, also);
  if (woken == Woken::Wake || woken == Woken::Also) pace.frames_since_wake = 0;
  if (woken != Woken::Message) pace.waiting = false;
  return woken;
}

}  // namespace wizard
