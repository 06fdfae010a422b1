#pragma once

// The setup window run for real: KVRSetup.exe started inside a testbed world with window switches,
// and the screenshots it leaves.

#include <windows.h>

#include <gtest/gtest.h>

#include <imgui.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gamecopy/setup_package.h"
#include "lib/world.h"
#include "support/png_reader.h"
#include "support/world_env.h"
#include "util/env.h"
#include "util/files.h"
#include "util/process.h"
#include "util/text.h"
#include "wizard/app.h"
#include "wizard/window.h"

// build/bin/shots: every screenshot a test takes stays there for a person to look at.
inline std::filesystem::path ShotFolder() {
  std::filesystem::path folder = util::ProgramFolder() / L"shots";
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  return folder;
}

// Starts the world's KVRSetup.exe with `arguments` and the world's variables plus `extra`, waits for
// it and returns its exit code. The window is never shown to anyone: RunProcess starts it hidden. A
// window that has not closed after `limit_seconds` is ended (exit code 1), so a stuck page fails the
// test instead of hanging it.
inline int32_t RunWindow(testbed::World world, const std::vector<std::pair<std::wstring, std::wstring>>& extra,
                         const std::wstring& arguments = L"", int limit_seconds = 300) {
  for (const auto& variable : extra) world.environment.push_back(variable);
  std::wstring block = testbed::WorldEnvironmentBlock(world);
  std::atomic<bool> ended{false};
  std::atomic<bool> cancel{false};
  std::thread watchdog([&] {
    for (int tenth = 0; tenth < limit_seconds * 10 && !ended; ++tenth) Sleep(100);
    cancel = !ended;
  });
  int32_t code =
      util::RunProcess(util::Quote(world.setup_exe.wstring()) + (arguments.empty() ? L"" : L" " + arguments),
                       block.c_str(), {}, NORMAL_PRIORITY_CLASS, &cancel);
  ended = true;
  watchdog.join();
  EXPECT_FALSE(cancel) << "the window was still open after " << limit_seconds << " s";
  return code;
}

// Runs the window in screenshot mode and reads the picture back; `name` names the kept PNG.
inline Picture TakeShot(const testbed::World& world, const std::wstring& name,
                        std::vector<std::pair<std::wstring, std::wstring>> extra, int32_t* exit_code = nullptr) {
  std::filesystem::path file = ShotFolder() / (name + L".png");
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
  extra.push_back({L"KVR_SETUP_SHOT", file.wstring()});
  int32_t code = RunWindow(world, extra);
  if (exit_code) *exit_code = code;
  return ReadPicture(file);
}

// The header band over the top of the background gradient, away from the accent glow.
inline constexpr uint32_t kHeaderBandSeen = 0x23252B;

// A picture of the App as it stands, drawn in this process; kept as build/bin/shots/<name>.png.
inline Picture ShootState(wizard::App& app, const std::wstring& name, int frames = 4) {
  std::filesystem::path file = ShotFolder() / (name + L".png");
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
  EXPECT_TRUE(wizard::ShootApp(app, file, frames)) << util::WideToUtf8(name);
  return ReadPicture(file);
}

// The setup page's choices for a build of the world's first game copy with `jobs` workers (0:
// automatic), as "Build the game" finds them.
inline void ChooseWorldBuild(wizard::App& app, const testbed::World& world, int jobs = 0) {
  app.sdk_folder = world.sdk;
  app.package = gamecopy::LoadSetupPackage(world.sdk);
  wizard::SetInstallText(app, util::WideToUtf8(world.install.wstring()));
  app.work_folder = world.work;
  app.jobs = jobs;
  gamecopy::GameCheck copy;
  copy.path = world.copies[0];
  app.copies.push_back(copy);
  app.selected_copy = 0;
}

// Input fed to ImGui between frames, one event per frame as a person's hand would give it: a
// click is a move, a press and a release; a key stroke a press and a release.
struct InputScript {
  std::vector<std::function<void()>> steps;

  InputScript& Click(float x, float y) {
    steps.push_back([x, y] { ImGui::GetIO().AddMousePosEvent(x, y); });
    steps.push_back([] { ImGui::GetIO().AddMouseButtonEvent(0, true); });
    steps.push_back([] { ImGui::GetIO().AddMouseButtonEvent(0, false); });
    return *this;
  }
  InputScript& Key(ImGuiKey key) {
    steps.push_back([key] { ImGui::GetIO().AddKeyEvent(key, true); });
    steps.push_back([key] { ImGui::GetIO().AddKeyEvent(key, false); });
    return *this;
  }
  InputScript& Keys(ImGuiKey key, int times) {
    for (int i = 0; i < times; ++i) Key(key);
    return *this;
  }
  // Feeds step `index`; false once the script is over.
  bool Feed(size_t index) const {
    if (index >= steps.size()) return false;
    steps[index]();
    return true;
  }
};

// The world's KVRSetup.exe started with `arguments` and the world's variables plus `extra`, left
// running for the test to watch, shown as a user's start shows it (KVR_SETUP_HIDDEN hides it).
// Ended when this ends, in case a test stops early.
struct WindowProcess {
  WindowProcess(testbed::World world, const std::vector<std::pair<std::wstring, std::wstring>>& extra,
                const std::wstring& arguments = L"") {
    for (const auto& variable : extra) world.environment.push_back(variable);
    std::wstring block = testbed::WorldEnvironmentBlock(world);
    std::wstring command = util::Quote(world.setup_exe.wstring()) + (arguments.empty() ? L"" : L" " + arguments);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                             block.data(), nullptr, &startup, &info) != FALSE;
  }
  ~WindowProcess() {
    if (!started) return;
    if (!Ended(0)) TerminateProcess(info.hProcess, 1);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
  }
  WindowProcess(const WindowProcess&) = delete;
  WindowProcess& operator=(const WindowProcess&) = delete;

  // Whether the program has ended, waiting up to `milliseconds` for it.
  bool Ended(DWORD milliseconds) const { return WaitForSingleObject(info.hProcess, milliseconds) == WAIT_OBJECT_0; }

  DWORD ExitCode() const {
    DWORD code = 0;
    GetExitCodeProcess(info.hProcess, &code);
    return code;
  }

  // The setup window of the program, polling for at most `limit_seconds` until it exists.
  HWND Window(int limit_seconds = 60) const {
    struct Search {
      DWORD process;
      HWND found;
    } search{info.dwProcessId, nullptr};
    for (int tenth = 0; tenth < limit_seconds * 10 && !search.found && !Ended(0); ++tenth) {
      EnumWindows(
          [](HWND hwnd, LPARAM data) -> BOOL {
            auto* s = reinterpret_cast<Search*>(data);
            DWORD owner = 0;
            wchar_t name[64] = {};
            GetWindowThreadProcessId(hwnd, &owner);
            GetClassNameW(hwnd, name, 64);
            if (owner != s->process || std::wstring(name) != L"KVRSetupWindow") return TRUE;
            s->found = hwnd;
            return FALSE;
          },
          reinterpret_cast<LPARAM>(&search));
      if (!search.found) Sleep(100);
    }
    return search.found;
  }

  bool started = false;
  PROCESS_INFORMATION info{};
};

// Whether `file` comes to hold `text` while `process` runs, polling for at most `limit_seconds`.
inline bool WaitForText(const std::filesystem::path& file, const std::string& text, const WindowProcess& process,
                        int limit_seconds = 300) {
  for (int tenth = 0; tenth < limit_seconds * 10; ++tenth) {
    if (util::ReadFileText(file).find(text) != std::string::npos) return true;
    if (process.Ended(100)) return util::ReadFileText(file).find(text) != std::string::npos;
  }
  return false;
}
