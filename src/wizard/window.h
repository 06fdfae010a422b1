#pragma once

#include <windows.h>

#include <d3d11.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "wizard/app.h"

namespace wizard {

// The one window and its Direct3D objects.
struct Window {
  HWND hwnd = nullptr;
  ID3D11Device* device = nullptr;
  ID3D11DeviceContext* context = nullptr;
  IDXGISwapChain* swap_chain = nullptr;
  ID3D11RenderTargetView* target = nullptr;
};

extern Window MainWindow;

// The DPI of the monitor a window is on; tests stand in for a monitor of another scale.
extern UINT (*WindowDpi)(HWND hwnd);

// Paths dropped on the window, waiting for the next frame.
extern std::vector<std::wstring> DropQueue;
// The close box or Alt+F4 was used; the next frame decides what closing means on its page.
extern bool CloseRequested;
// A message that changes what the window shows came since the loop last looked.
extern bool PictureStale;

// Whether `message` is input or changes the window's size, visibility or focus.
bool ChangesThePicture(unsigned message);

LRESULT CALLBACK WndProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

// Creates the window (960 x 700 design pixels of client area), Direct3D 11 on it (hardware, else
// WARP) and the ImGui context with its back-ends; shows the window unless `hidden`. False when no
// window or no device could be made.
bool OpenWindow(bool hidden);
void CloseWindow();
// Takes the window and its taskbar button off the screen; it stays for CloseWindow.
void HideMainWindow();

// One frame of `app`: its logic always, and when `render` is set, drawn into the back buffer (not
// yet presented). A lost device or a missing render target is made again first; false when that
// failed and nothing ran.
bool DrawAndRender(App& app, bool render = true);
// Shows the back buffer: at the display's pace when visible, after a fixed pause when hidden.
void PresentFrame(bool hidden);

// What a Present's result asks of the frame loop.
enum class PresentOutcome { Shown, Occluded, DeviceLost };
PresentOutcome PresentOutcomeOf(HRESULT result);

// Whether nobody can see the window: it is minimised, or the last Present found it occluded and it
// still is. Such a window runs its frames' logic but draws nothing.
bool WindowResting();
// Waits up to `milliseconds` for a message to the window, using no processor time meanwhile.
void RestUntilMessage(unsigned long milliseconds);

// The smallest the window may be made at `scale`: the designed 860 x 560, but never more than the
// work area, where the page scrolls instead.
POINT MinimumTrackSize(float scale, const RECT& work);

// The window rectangle moved and shrunk as little as needed to lie inside the work area.
RECT FitToWorkArea(const RECT& window, const RECT& work);

// Releases the device, the swap chain and the target and makes them again, with the renderer's
// back-end; what a removed or reset device, or a failed resize, leads to.
bool RecreateRenderer();

// Writes the back buffer as a PNG; false when any step fails.
bool SaveBackBuffer(const std::filesystem::path& file);

// Draws `app` in a hidden window for `frames` frames and saves the last one as a PNG: a picture of
// any state the App can hold. False when the window or the picture could not be made.
bool ShootApp(App& app, const std::filesystem::path& png, int frames);

// Draws `app` in a hidden window, calling `before_frame(frame)` (counted from 1) before each frame
// is drawn, where it may feed input to ImGui or send messages to the window. The frame it returns
// false for is the last; so is frame `frames`. The last frame is saved as a PNG when `png` is not
// empty. False when the window or the picture could not be made.
bool DriveApp(App& app, int frames, const std::function<bool(int)>& before_frame, const std::filesystem::path& png = {});

}  // namespace wizard
