#include <windows.h>

#include <objbase.h>

#include "wizard/window.h"

namespace wizard {

bool ShootApp(App& app, const std::filesystem::path& png, int frames) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  bool saved = false;
  if (OpenWindow(true)) {
    for (int frame = 1; frame <= frames; ++frame) {
      MSG message;
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
      DrawAndRender(app);
      if (frame == frames) saved = SaveBackBuffer(png);
      PresentFrame(true);
    }
    CloseWindow();
  }
  CoUninitialize();
  return saved;
}

}  // namespace wizard
