#pragma once

#include <windows.h>

#include <d3d11.h>

#include <filesystem>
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

// Paths dropped on the window, waiting for the next frame.
extern std::vector<std::wstring> DropQueue;

LRESULT CALLBACK WndProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

// Creates the window (960 x 700 design pixels of client area), Direct3D 11 on it (hardware, else
// WARP) and the ImGui context with its back-ends; shows the window unless `hidden`. False when no
// window or no device could be made.
bool OpenWindow(bool hidden);
void CloseWindow();

// One frame of `app` drawn into the back buffer, not yet presented.
void DrawAndRender(App& app);
// Shows the back buffer: at the display's pace when visible, after a fixed pause when hidden.
void PresentFrame(bool hidden);

// Writes the back buffer as a PNG; false when any step fails.
bool SaveBackBuffer(const std::filesystem::path& file);

// Draws `app` in a hidden window for `frames` frames and saves the last one as a PNG: a picture of
// any state the App can hold. False when the window or the picture could not be made.
bool ShootApp(App& app, const std::filesystem::path& png, int frames);

}  // namespace wizard
