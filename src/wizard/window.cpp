#include "wizard/window.h"

#include <shellapi.h>

#include <algorithm>
#include <climits>

#include <imgui.h>
#include <imgui_impl_dx11.h>
#include <imgui_impl_win32.h>

#include "util/system_library.h"
#include "wizard/frame.h"
#include "wizard/look.h"
#include "wizard/taskbar.h"
#include "wizard/title.h"

extern IMGUI_IMPL_API LRESULT ImGui_ImplWin32_WndProcHandler(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);

namespace wizard {

Window MainWindow;
bool PictureStale = true;
namespace {

// Windows 10 before 1607 has no GetDpiForWindow: a program importing it would not start there at all.
UINT SystemOrWindowDpi(HWND hwnd) {
  using GetDpi = UINT(WINAPI*)(HWND);
  static const auto get_dpi = reinterpret_cast<GetDpi>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  return get_dpi ? get_dpi(hwnd) : 0;
}

}  // namespace

UINT (*WindowDpi)(HWND hwnd) = SystemOrWindowDpi;
std::vector<std::wstring> DropQueue;
bool CloseRequested = false;

namespace {

// The last Present found the window occluded.
bool Occluded = false;
// The device was removed or reset, or a resize left no usable target: everything is made again.
bool DeviceLost = false;
// ImGui's Direct3D back-end holds the current device.
bool BackEndReady = false;

constexpr wchar_t kClassName[] = L"KVRSetupWindow";

void CreateTarget() {
  ID3D11Texture2D* back = nullptr;
  if (FAILED(MainWindow.swap_chain->GetBuffer(0, IID_PPV_ARGS(&back)))) {
    DeviceLost = true;
    return;
  }
  if (FAILED(MainWindow.device->CreateRenderTargetView(back, nullptr, &MainWindow.target))) {
    MainWindow.target = nullptr;
    DeviceLost = true;
  }
  back->Release();
}

void ReleaseTarget() {
  if (MainWindow.target) MainWindow.target->Release();
  MainWindow.target = nullptr;
}

void QueueDroppedFiles(HDROP drop) {
  UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  for (UINT i = 0; i < count; ++i) {
    wchar_t path[1024] = {};
    if (DragQueryFileW(drop, i, path, 1024)) DropQueue.push_back(path);
  }
  DragFinish(drop);
}

void StartImGui() {
  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  SetUpLook();
  ImGui_ImplWin32_Init(MainWindow.hwnd);
  BackEndReady = ImGui_ImplDX11_Init(MainWindow.device, MainWindow.context);
}

bool TryCreateDevice(D3D_DRIVER_TYPE driver) {
  DXGI_SWAP_CHAIN_DESC desc = {};
  desc.BufferCount = 2;
  desc.BufferDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  desc.SampleDesc.Count = 1;
  desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
  desc.OutputWindow = MainWindow.hwnd;
  desc.Windowed = TRUE;
  desc.SwapEffect = DXGI_SWAP_EFFECT_DISCARD;
  const D3D_FEATURE_LEVEL levels[2] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_0};
  D3D_FEATURE_LEVEL got;
  return SUCCEEDED(D3D11CreateDeviceAndSwapChain(nullptr, driver, nullptr, 0, levels, 2, D3D11_SDK_VERSION, &desc,
                                                 &MainWindow.swap_chain, &MainWindow.device, &got,
                                                 &MainWindow.context));
}

// At a large scale the designed size can be taller than the screen: the window is kept inside the
// work area of its monitor, so nothing opens under the taskbar.
void FitOnItsMonitor(HWND hwnd) {
  MONITORINFO monitor{};
  monitor.cbSize = sizeof(monitor);
  RECT window{};
  if (!GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &monitor) || !GetWindowRect(hwnd, &window)) {
    return;
  }
  RECT fitted = FitToWorkArea(window, monitor.rcWork);
  if (EqualRect(&fitted, &window)) return;
  SetWindowPos(hwnd, nullptr, fitted.left, fitted.top, fitted.right - fitted.left, fitted.bottom - fitted.top,
               SWP_NOZORDER | SWP_NOACTIVATE);
}

// The window opens where Windows puts it, which may be another monitor than the one the system DPI
// describes (a laptop at 150 % docked to a 100 % screen): its own monitor's scale then applies. The
// frame is measured as drawn, which is already at that monitor's scale.
void TakeItsMonitorsScale(HWND hwnd) {
  UINT dpi = WindowDpi(hwnd);
  RECT outer{};
  RECT client{};
  if (dpi == 0 || ScaleForDpi(static_cast<int>(dpi)) == UiScale || !GetWindowRect(hwnd, &outer) ||
      !GetClientRect(hwnd, &client)) {
    return;
  }
  UiScale = ScaleForDpi(static_cast<int>(dpi));
  LONG width = static_cast<LONG>(960 * UiScale) + (outer.right - outer.left) - client.right;
  LONG height = static_cast<LONG>(700 * UiScale) + (outer.bottom - outer.top) - client.bottom;
  SetWindowPos(hwnd, nullptr, 0, 0, width, height, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE);
}

bool CreateMainWindow() {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  HICON icon = LoadIconW(instance, MAKEINTRESOURCEW(1));
  WNDCLASSEXW window_class = {sizeof(window_class), CS_CLASSDC, WndProc, 0, 0, instance, icon,
                              LoadCursorW(nullptr, IDC_ARROW), nullptr, nullptr, kClassName, icon};
  RegisterClassExW(&window_class);
  // Known before the window exists, so that Explorer's first word about its button is understood.
  TaskbarButtonCreatedMessage();
  HDC screen = GetDC(nullptr);
  UiScale = ScaleForDpi(GetDeviceCaps(screen, LOGPIXELSX));
  ReleaseDC(nullptr, screen);
  RECT rect = {0, 0, static_cast<LONG>(960 * UiScale), static_cast<LONG>(700 * UiScale)};
  AdjustWindowRect(&rect, WS_OVERLAPPEDWINDOW, FALSE);
  MainWindow.hwnd = CreateWindowExW(0, kClassName, L"Korvath Eldrune Setup", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                    CW_USEDEFAULT, rect.right - rect.left, rect.bottom - rect.top, nullptr, nullptr,
                                    instance, nullptr);
  if (!MainWindow.hwnd) return false;
  TakeItsMonitorsScale(MainWindow.hwnd);
  FitOnItsMonitor(MainWindow.hwnd);
  return true;
}

RECT WorkAreaOf(HWND hwnd) {
  MONITORINFO monitor{};
  monitor.cbSize = sizeof(monitor);
  if (!GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &monitor)) return {0, 0, LONG_MAX, LONG_MAX};
  return monitor.rcWork;
}

bool CreateRenderer() {
  // Dear ImGui compiles its shaders when the first frame starts; without the compiler there is no
  // picture, which is a renderer that cannot be made.
  if (!util::LoadSystemLibrary(L"d3dcompiler_47.dll")) return false;
  if (!TryCreateDevice(D3D_DRIVER_TYPE_HARDWARE) && !TryCreateDevice(D3D_DRIVER_TYPE_WARP)) return false;
  CreateTarget();
  return true;
}

void ReleaseRenderer() {
  ReleaseTarget();
  if (MainWindow.swap_chain) MainWindow.swap_chain->Release();
  if (MainWindow.context) MainWindow.context->Release();
  if (MainWindow.device) MainWindow.device->Release();
  MainWindow.swap_chain = nullptr;
  MainWindow.context = nullptr;
  MainWindow.device = nullptr;
}

}  // namespace

LRESULT CALLBACK WndProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (ChangesThePicture(message)) PictureStale = true;
  if (ImGui_ImplWin32_WndProcHandler(hwnd, message, wparam, lparam)) return 1;
  if (message != 0 && message == TaskbarButtonCreatedMessage()) {
    OnTaskbarButtonCreated(hwnd);
    return 0;
  }
  switch (message) {
    case WM_SIZE:
      if (wparam != SIZE_MINIMIZED && MainWindow.device) {
        ReleaseTarget();
        if (FAILED(MainWindow.swap_chain->ResizeBuffers(0, LOWORD(lparam), HIWORD(lparam), DXGI_FORMAT_UNKNOWN, 0))) {
          DeviceLost = true;
        } else {
          CreateTarget();
        }
      }
      return 0;
    case WM_GETMINMAXINFO:
      reinterpret_cast<MINMAXINFO*>(lparam)->ptMinTrackSize = MinimumTrackSize(UiScale, WorkAreaOf(hwnd));
      return 0;
    case WM_DPICHANGED: {
      // The monitor's scale, then the size Windows suggests for it.
      ApplyScale(ScaleForDpi(HIWORD(wparam)));
      const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      // Windows suggests the old size at the new scale, which a smaller screen may not hold.
      FitOnItsMonitor(hwnd);
      return 0;
    }
    case WM_DROPFILES:
      QueueDroppedFiles(reinterpret_cast<HDROP>(wparam));
      return 0;
    case WM_CLOSE:
      // Not destroyed here: on the done page closing first registers the install.
      CloseRequested = true;
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

bool OpenWindow(bool hidden) {
  if (!CreateMainWindow()) return false;
  if (!CreateRenderer()) {
    DestroyWindow(MainWindow.hwnd);
    MainWindow.hwnd = nullptr;
    // The destroyed window posted a quit, which would close the error box the moment it opens.
    MSG quit;
    PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
    return false;
  }
  DragAcceptFiles(MainWindow.hwnd, TRUE);
  if (!hidden) {
    ShowWindow(MainWindow.hwnd, SW_SHOWDEFAULT);
    UpdateWindow(MainWindow.hwnd);
  }
  StartImGui();
  return true;
}

void CloseWindow() {
  ReleaseTaskbar();
  if (BackEndReady) ImGui_ImplDX11_Shutdown();
  BackEndReady = false;
  ImGui_ImplWin32_Shutdown();
  ImGui::DestroyContext();
  ReleaseRenderer();
  DestroyWindow(MainWindow.hwnd);
  MainWindow.hwnd = nullptr;
}

bool ChangesThePicture(unsigned message) {
  // Input, and what moves, resizes, uncovers or focuses the window; not the messages Windows and
  // the taskbar send a window in passing, which would keep a resting window drawing.
  if ((message >= WM_MOUSEFIRST && message <= WM_MOUSELAST) || (message >= WM_KEYFIRST && message <= WM_KEYLAST)) {
    return true;
  }
  switch (message) {
    case WM_MOUSELEAVE:
    case WM_SIZE:
    case WM_DPICHANGED:
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
    case WM_ACTIVATE:
    case WM_PAINT:
    case WM_SHOWWINDOW:
    case WM_DROPFILES:
    case WM_CLOSE:
    case WM_INPUTLANGCHANGE:
    case WM_DISPLAYCHANGE:
      return true;
  }
  return false;
}

void HideMainWindow() {
  if (MainWindow.hwnd) ShowWindow(MainWindow.hwnd, SW_HIDE);
}

POINT MinimumTrackSize(float scale, const RECT& work) {
  return {std::min(static_cast<LONG>(860 * scale), work.right - work.left),
          std::min(static_cast<LONG>(560 * scale), work.bottom - work.top)};
}

RECT FitToWorkArea(const RECT& window, const RECT& work) {
  LONG width = std::min(window.right - window.left, work.right - work.left);
  LONG height = std::min(window.bottom - window.top, work.bottom - work.top);
  LONG left = std::clamp(window.left, work.left, work.right - width);
  LONG top = std::clamp(window.top, work.top, work.bottom - height);
  return {left, top, left + width, top + height};
}

bool RecreateRenderer() {
  if (BackEndReady) ImGui_ImplDX11_Shutdown();
  BackEndReady = false;
  ReleaseRenderer();
  DeviceLost = false;
  Occluded = false;
  if (!CreateRenderer()) return false;
  BackEndReady = ImGui_ImplDX11_Init(MainWindow.device, MainWindow.context);
  return BackEndReady && MainWindow.target;
}

bool DrawAndRender(App& app, bool render) {
  // A minimised window has no back buffer to make a target from; it waits until it is restored.
  bool needs_renderer = DeviceLost || !BackEndReady || (!MainWindow.target && !IsIconic(MainWindow.hwnd));
  if (needs_renderer && !RecreateRenderer()) return false;
  ImGui_ImplDX11_NewFrame();
  ImGui_ImplWin32_NewFrame();
  ImGui::NewFrame();
  DrawFrame(app);
  // Also while minimised: that is when the taskbar button is all the user sees of the build.
  ShowTaskbarProgress(TaskbarProgressFor(TaskbarFactsOf(app)));
  ShowTitle(WindowTitle(TitleFactsOf(app)));
  ImGui::Render();
  if (!render || !MainWindow.target) return true;
  MainWindow.context->OMSetRenderTargets(1, &MainWindow.target, nullptr);
  MainWindow.context->ClearRenderTargetView(MainWindow.target, kClearColour);
  ImGui_ImplDX11_RenderDrawData(ImGui::GetDrawData());
  return true;
}

PresentOutcome PresentOutcomeOf(HRESULT result) {
  if (result == DXGI_STATUS_OCCLUDED) return PresentOutcome::Occluded;
  if (result == DXGI_ERROR_DEVICE_REMOVED || result == DXGI_ERROR_DEVICE_RESET) return PresentOutcome::DeviceLost;
  return PresentOutcome::Shown;
}

void PresentFrame(bool hidden) {
  if (!MainWindow.swap_chain) return;
  // Hidden, nothing waits for the display, so a fixed pause keeps the loop from spinning.
  PresentOutcome outcome = PresentOutcomeOf(MainWindow.swap_chain->Present(hidden ? 0 : 1, 0));
  Occluded = outcome == PresentOutcome::Occluded;
  if (outcome == PresentOutcome::DeviceLost) DeviceLost = true;
  if (hidden) Sleep(16);
}

bool WindowResting() {
  if (IsIconic(MainWindow.hwnd)) return true;
  if (!Occluded || !MainWindow.swap_chain) return false;
  // A test present shows nothing; it only tells whether the window can be seen again.
  Occluded = MainWindow.swap_chain->Present(0, DXGI_PRESENT_TEST) == DXGI_STATUS_OCCLUDED;
  return Occluded;
}

void RestUntilMessage(unsigned long milliseconds) {
  MsgWaitForMultipleObjects(0, nullptr, FALSE, milliseconds, QS_ALLINPUT);
}

}  // namespace wizard
