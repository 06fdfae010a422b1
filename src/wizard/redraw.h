#pragma once

// When the window draws. A picture that does not change is not drawn again: the UI thread waits for
// input, a window message or a worker's wake, and draws on a timer only while something on screen
// moves with time, at the pace its text needs rather than the display's.

#include "wizard/app.h"

namespace wizard {

// Frames drawn after each wake, for ImGui to settle hover, focus and the text caret.
inline constexpr int kSettleFrames = 3;

struct RedrawFacts {
  int frames_since_wake = 0;     // frames drawn since the last input, message or worker wake
  bool progress_moving = false;  // a build, an update download, the shader step: bars and times move
  bool worker_busy = false;      // a search, identification, discovery, space walk or release check
  bool typing = false;           // a text box has the keyboard: its caret blinks
  bool input_queued = false;     // ImGui holds input it has not taken: it takes a press or release a frame
};

RedrawFacts RedrawFactsOf(const App& app, int frames_since_wake);

// How long the loop may wait before the next frame, in milliseconds: 0 draws at once, INFINITE waits
// for input, a message or a worker's wake.
unsigned long RedrawWait(const RedrawFacts& facts);

// Wakes the UI thread: a worker calls it when what it publishes has changed.
void WakeUi();

enum class Woken { Timeout, Message, Wake, Also };

// The frame loop's pace between frames.
struct Pace {
  int frames_since_wake = 0;
  bool waiting = false;        // settled: the next frame waits until it is due
  unsigned long long due = 0;  // GetTickCount64's moment of the timed frame while waiting; 0 for none
};

// After a frame: whether the next one waits, and until when.
void FrameDrawn(const App& app, Pace& pace);
// A message changed the picture: the next frame is due at once, and ImGui gets its settling frames.
void PictureChanged(Pace& pace);
// Waits while the pace waits. Timeout, Wake and Also make the next frame due; a Message is due only
// when it changes the picture, which the window procedure tells once the message is pumped, so the
// messages Windows sends in passing cost no frame.
Woken AwaitDue(Pace& pace, void* also);

// Waits up to `milliseconds` for a message (Message), WakeUi (Wake), or the event `also` when it is
// given (Also, the event then taken).
Woken WaitForWake(unsigned long milliseconds, void* also = nullptr);

}  // namespace wizard
