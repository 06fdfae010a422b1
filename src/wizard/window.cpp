#include "wizard/window.h"

#include <shellapi.h>

#include <imgui.h>
#include <imgui_impl_dx11.h>
#include <imgui_impl_win32.h>

#include "util/system_library.h"
#include "wizard/frame.h"
#include "wizard/look.h"

extern IMGUI_IMPL_API LRESULT ImGui_ImplWin32_WndProcHandler(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);

namespace wizard {

Window MainWindow;
std::vector<std::wstring> DropQueue;

namespace {

constexpr wchar_t kClassName[] = L"KVRSetupWindow";

void CreateTarget() {
  ID3D11Texture2D* back = nullptr;
  if (FAILED(MainWindow.swap_chain->GetBuffer(0, IID_PPV_ARGS(&back)))) return;
  MainWindow.device->CreateRenderTargetView(back, nullptr, &MainWindow.target);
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
  ImGui_ImplDX11_Init(MainWindow.device, MainWindow.context);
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

bool CreateMainWindow() {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  HICON icon = LoadIconW(instance, MAKEINTRESOURCEW(1));
  WNDCLASSEXW window_class = {sizeof(window_class), CS_CLASSDC, WndProc, 0, 0, instance, icon,
                              LoadCursorW(nullptr, IDC_ARROW), nullptr, nullptr, kClassName, icon};
  RegisterClassExW(&window_class);
  HDC screen = GetDC(nullptr);
  UiScale = ScaleForDpi(GetDeviceCaps(screen, LOGPIXELSX));
  ReleaseDC(nullptr, screen);
  RECT rect = {0, 0, static_cast<LONG>(960 * UiScale), static_cast<LONG>(700 * UiScale)};
  AdjustWindowRect(&rect, WS_OVERLAPPEDWINDOW, FALSE);
  MainWindow.hwnd = CreateWindowExW(0, kClassName, L"Korvath Eldrune Setup", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                    CW_USEDEFAULT, rect.right - rect.left, rect.bottom - rect.top, nullptr, nullptr,
                                    instance, nullptr);
  return MainWindow.hwnd != nullptr;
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
  if (ImGui_ImplWin32_WndProcHandler(hwnd, message, wparam, lparam)) return 1;
  switch (message) {
    case WM_SIZE:
      if (wparam != SIZE_MINIMIZED && MainWindow.device) {
        ReleaseTarget();
        MainWindow.swap_chain->ResizeBuffers(0, LOWORD(lparam), HIWORD(lparam), DXGI_FORMAT_UNKNOWN, 0);
        CreateTarget();
      }
      return 0;
    case WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
      info->ptMinTrackSize.x = static_cast<LONG>(860 * UiScale);
      info->ptMinTrackSize.y = static_cast<LONG>(560 * UiScale);
      return 0;
    }
    case WM_DROPFILES:
      QueueDroppedFiles(reinterpret_cast<HDROP>(wparam));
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
  ImGui_ImplDX11_Shutdown();
  ImGui_ImplWin32_Shutdown();
  ImGui::DestroyContext();
  ReleaseRenderer();
  DestroyWindow(MainWindow.hwnd);
  MainWindow.hwnd = nullptr;
}

void DrawAndRender(App& app) {
  ImGui_ImplDX11_NewFrame();
  ImGui_ImplWin32_NewFrame();
  ImGui::NewFrame();
  DrawFrame(app);
  ImGui::Render();
  MainWindow.context->OMSetRenderTargets(1, &MainWindow.target, nullptr);
  MainWindow.context->ClearRenderTargetView(MainWindow.target, kClearColour);
  ImGui_ImplDX11_RenderDrawData(ImGui::GetDrawData());
}

void PresentFrame(bool hidden) {
  // Hidden, nothing waits for the display, so a fixed pause keeps the loop from spinning.
  MainWindow.swap_chain->Present(hidden ? 0 : 1, 0);
  if (hidden) Sleep(16);
}

}  // namespace wizard
