// The built game: a window program that records how it was started (with the error mode it was given)
// and where its window is, and in a shader collection run saves .xsc files into
// UserData\cache\shaders_new on a schedule.
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "standin.h"
#include "util/env.h"
#include "util/files.h"
#include "util/text.h"

namespace {

namespace fs = std::filesystem;

fs::path g_record;

std::string EnvironmentLines() {
  std::string lines;
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* entry = block; *entry; entry += wcslen(entry) + 1) {
    if (*entry != L'=') lines += "env " + util::WideToUtf8(entry) + "\n";
  }
  FreeEnvironmentStringsW(block);
  return lines;
}

// Every move of the window adds a line, so a test sees where it ended up and how it got there.
void RecordWindow(HWND window) {
  RECT rect{};
  GetWindowRect(window, &rect);
  WINDOWPLACEMENT placement{};
  placement.length = sizeof(placement);
  GetWindowPlacement(window, &placement);
  standin::AppendLine(g_record, util::Format("window %ld %ld normal %ld %ld iconic %d", rect.left, rect.top,
                                             placement.rcNormalPosition.left, placement.rcNormalPosition.top,
                                             IsIconic(window) ? 1 : 0));
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_WINDOWPOSCHANGED) RecordWindow(window);
  if (message == WM_DESTROY) PostQuitMessage(0);
  return DefWindowProcW(window, message, wparam, lparam);
}

HWND OpenWindow(HINSTANCE instance, int show) {
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = WindowProc;
  window_class.hInstance = instance;
  window_class.lpszClassName = L"KvrTestbedGame";
  window_class.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  RegisterClassW(&window_class);
  HWND window = CreateWindowExW(0, L"KvrTestbedGame", L"Korvath Eldrune", WS_OVERLAPPEDWINDOW, 100, 100, 640, 360,
                                nullptr, nullptr, instance, nullptr);
  ShowWindow(window, show);
  return window;
}

std::vector<int64_t> NumberList(const wchar_t* setting) {
  std::vector<int64_t> numbers;
  std::istringstream list(util::WideToUtf8(standin::Setting(setting)));
  for (std::string item; std::getline(list, item, ',');) numbers.push_back(std::strtoll(item.c_str(), nullptr, 10));
  return numbers;
}

// Saves the next shader under the first free number, so repeated runs add to what is there.
void SaveShader() {
  fs::path folder = fs::current_path() / L"UserData" / L"cache" / L"shaders_new";
  for (int n = 0;; ++n) {
    fs::path file = folder / util::Utf8ToWide(util::Format("shader_%04d.xsc", n));
    if (fs::exists(file)) continue;
    util::WriteFileText(file, util::Format("XSC shader %d\n", n));
    return;
  }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
  g_record = standin::Setting(L"KVR_RECORD", (fs::current_path() / L"UserData" / L"kvr_run.txt").wstring());
  fs::create_directories(g_record.parent_path());
  standin::AppendLine(g_record, "start " + util::WideToUtf8(GetCommandLineW()) + "\nfolder " +
                                    util::WideToUtf8(fs::current_path().wstring()) + "\n" + EnvironmentLines() + "show " +
                                    std::to_string(show) + util::Format("\nerror-mode %x", GetErrorMode()));

  bool collect = util::GetEnv(L"KVR_COLLECT_SHADERS") == L"1";
  std::vector<int64_t> shader_times = collect ? NumberList(L"KVR_SHADER_MS") : std::vector<int64_t>{};
  int64_t window_ms = standin::SettingNumber(L"KVR_WINDOW_MS", 0);
  int64_t exit_ms = standin::SettingNumber(L"KVR_EXIT_MS", -1);
  auto start = std::chrono::steady_clock::now();
  HWND window = nullptr;
  size_t saved = 0;
  for (;;) {
    int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    if (!window && now >= window_ms) window = OpenWindow(instance, show);
    for (; saved < shader_times.size() && now >= shader_times[saved]; ++saved) SaveShader();
    if (exit_ms >= 0 && now >= exit_ms) break;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) {
        standin::AppendLine(g_record, "closed");
        return 0;
      }
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  standin::AppendLine(g_record, "exit");
  return static_cast<int>(standin::SettingNumber(L"KVR_EXIT_CODE", 0));
}
