#pragma once

#include <windows.h>

#include "wizard/app.h"

namespace wizard {

// What the window's taskbar button shows of a build.
enum class TaskbarMark { None, Normal, Paused, Error };

struct TaskbarProgress {
  TaskbarMark mark = TaskbarMark::None;
  int permille = 0;  // of the whole build; 0 with no mark
  bool operator==(const TaskbarProgress&) const = default;
};

// What the taskbar mapping reads of the window's state.
struct TaskbarFacts {
  Page page = Page::Setup;
  bool finished = false;
  bool succeeded = false;
  bool cancel = false;       // the user asked the build to stop
  bool stop_dialog = false;  // "Stop the build?" is open
  float fraction = 0;        // the build's overall fraction
};

// Only the build page marks the button: the fraction while it builds, paused while the user is
// asked about stopping or has stopped it, the error after a failure. Every other page clears it.
TaskbarProgress TaskbarProgressFor(const TaskbarFacts& facts);

TaskbarFacts TaskbarFactsOf(const App& app);

// The message Explorer sends once the window's taskbar button exists (again, after Explorer restarts).
UINT TaskbarButtonCreatedMessage();

// Called for that message: takes the taskbar's interface the first time, and has the next
// ShowTaskbarProgress send its state again either way. A system without it has no taskbar progress.
void OnTaskbarButtonCreated(HWND hwnd);

// Sends `progress` to the window's taskbar button when it differs from what the button shows.
void ShowTaskbarProgress(const TaskbarProgress& progress);

// What the button was last told; None without the taskbar's interface.
TaskbarProgress ShownTaskbarProgress();
bool HasTaskbarList();

void ReleaseTaskbar();

// Whether the build's end is news for the taskbar button: the window is out of sight or not the
// one being used.
bool FlashAtBuildEnd(bool foreground, bool minimised);

// Flashes the taskbar button until the window comes to the front, when the build's end is news.
void FlashIfUnseen(HWND hwnd);

}  // namespace wizard
