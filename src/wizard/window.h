#pragma once

#include <windows.h>

#include <d3d11.h>

#include <filesystem>
#include <string>
#include <vector>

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

// Registers the class and creates the window with a client area of 960 x 700 design pixels.
bool CreateMainWindow();

// The device and swap chain on the window, hardware first, then WARP. False when neither works.
bool CreateRenderer();
void ReleaseRenderer();

// Binds and clears the back buffer and draws ImGui's draw data into it.
void RenderFrame();
// Shows the back buffer: at the display's pace when visible, after a fixed pause when hidden.
void PresentFrame(bool hidden);

// Writes the back buffer as a PNG; false when any step fails.
bool SaveBackBuffer(const std::filesystem::path& file);

}  // namespace wizard
