#include <windows.h>

#include <objbase.h>

#include "wizard/window.h"

namespace wizard {

bool DriveApp(App& app, int frames, const std::function<bool(int)>& before_frame, const std::filesystem::path& png) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  bool saved = png.empty();
  if (OpenWindow(true)) {
    for (int frame = 1; frame <= frames; ++frame) {
      MSG message;
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
      bool last = !before_frame(frame) || frame == frames;
      DrawAndRender(app);
      if (last && !png.empty()) saved = SaveBackBuffer(png);
      PresentFrame(true);
      if (last) break;
    }
    CloseWindow();
  }
  CoUninitialize();
  return saved;
}

bool ShootApp(App& app, const std::filesystem::path& png, int frames) {
  return DriveApp(app, frames, [](int) { return true; }, png);
}

}  // namespace wizard
