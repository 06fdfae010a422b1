/*
 * Runs the freshly built game once in the background so it writes the shaders it creates into its
 * saved shaders folder, and decides when to stop it. CollectRun starts kvr.exe through
 * StartInKillJob with the variables from CollectEnvironment and the flags from CollectCommandLine,
 * then polls every 250 ms. On each poll it hides the game's windows during the first minute,
 * counts the saved .xsc files, moves the stage fraction and asks CollectShouldStop whether to end
 * the process. Afterwards the config file named in the environment is removed and the final count
 * is returned.
 */
#include "builder/shader_collection.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "builder/shaders.h"
#include "util/process.h"
#include "util/text.h"

namespace builder {
namespace {

// This is how often the loop checks whether the game has ended and recounts its shaders.
constexpr DWORD kPollMs = 250;
// After TerminateProcess, at most this long is spent waiting for the process to exit before its
// handle is closed.
constexpr DWORD kStopWaitMs = 10000;

// Moves the game's own top-level windows below the whole virtual screen, without activating them.
BOOL CALLBACK HideGameWindow(HWND window, LPARAM process_id) {
  DWORD owner_process = 0;
  GetWindowThreadProcessId(window, &owner_process);
  // Windows that have an owner are skipped, so only the process's top-level windows move.
  if (owner_process == static_cast<DWORD>(process_id) && !GetWindow(window, GW_OWNER)) {
    int x = GetSystemMetrics(SM_XVIRTUALSCREEN) + 40;
    // This places the window 200 pixels below the bottom edge of the virtual screen, so it is off
    // every monitor while keeping its size.
    int y = GetSystemMetrics(SM_YVIRTUALSCREEN) + GetSystemMetrics(SM_CYVIRTUALSCREEN) + 200;
    SetWindowPos(window, HWND_BOTTOM, x, y, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
  }
  // Returning TRUE continues the enumeration over every remaining window.
  return TRUE;
}

uint64_t SystemAffinityMask() {
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  // This returns 0 when the mask cannot be read, and CollectEnvironment then uses its default.
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask)) return 0;
  return system_mask;
}

}  // namespace

toolchain::BuildEnvironment CollectEnvironment(const toolchain::BuildEnvironment& base, uint64_t affinity_mask,
                                               const std::wstring& config_path) {
  // A mask of 255 gives "FF", while a zero mask gives "FFFF".
  std::wstring affinity = affinity_mask == 0
                              ? L"FFFF"
                              : util::Utf8ToWide(util::Format("%llX", static_cast<unsigned long long>(affinity_mask)));
  const std::pair<const wchar_t*, std::wstring> variables[] = {
      {L"KVR_AFFINITY", affinity},
      {L"KVR_COLLECT_SHADERS", L"1"},
      {L"KVR_AUDIO_MUTE", L"1"},
      {L"MOQ8734_WINDOW_BEHIND", L"1"},
      {L"SDL_WINDOW_ACTIVATE_WHEN_SHOWN", L"0"},
      {L"SDL_WINDOW_ACTIVATE_WHEN_RAISED", L"0"},
      {L"KVR_CONFIG", config_path},
  };
  toolchain::BuildEnvironment block = base;
  // Each SetEnvVar returns a new block, so every entry is applied on top of the ones before it.
  for (const auto& [name, value] : variables) block = toolchain::SetEnvVar(block, name, value);
  return block;
}

std::wstring CollectCommandLine(const Paths& paths) {
  return util::Quote((paths.game_dir / L"kvr.exe").wstring()) + L" --log_file=" +
         util::Quote((paths.build_dir / L"collect.log").wstring()) +
         L" --log_level=info --audio_mute=true --fullscreen=false --mnk_mode=false --vsync=false"
         L" --d3d12_allow_variable_refresh_rate_and_tearing=false --native_renderer=main --gpu_backend=d3d12";
}

bool CollectShouldStop(CollectWatch& watch, double seconds, int count, bool cancel) {
  // last_change moves only when the count differs from the one seen on the previous call.
  if (count != watch.last_count) watch.last_change = seconds;
  watch.last_count = count;
  // With an initial count of 5, a count of 7 stops the game once it has held at 7 for more than 20
  // s, and a count still at 5 stops it after 90 s; anything stops after 180 s or on cancel.
  if (seconds > 180.0 || cancel) return true;
  if (count > watch.initial_count) return seconds - watch.last_change > 20.0;
  return count == watch.initial_count && seconds > 90.0;
}

bool MovesGameWindows(double seconds) {
  return seconds < 60.0;
}

float CollectFraction(double seconds) {
  // The fraction rises from 0.86 to 0.93 over the first 60 s and then holds, so 30 s gives 0.895.
  return static_cast<float>(0.86 + 0.07 * std::min(seconds / 60.0, 1.0));
}

int CollectRun(const Paths& paths, Progress& progress) {
  std::filesystem::path config = paths.build_dir / L"collect_config.toml";
  toolchain::BuildEnvironment environment =
      CollectEnvironment(toolchain::OwnEnvironment(), SystemAffinityMask(), config.wstring());
  util::ChildStart launch{CollectCommandLine(paths), paths.game_dir / L"kvr.exe", environment.data(), paths.game_dir,
                          BELOW_NORMAL_PRIORITY_CLASS | CREATE_UNICODE_ENVIRONMENT};
  // The game starts minimized without activation and at below-normal priority, so it does not take
  // focus.
  launch.show_window = SW_SHOWMINNOACTIVE;
  util::StartedChild game;
  uint32_t error = 0;
  if (!util::StartInKillJob(launch, game, error)) {
    progress.AddLine(util::Format("the game could not be started (error %lu)", static_cast<unsigned long>(error)));
    // Returning 0 counts as nothing saved, so CollectAndConvert may start the game again.
    return 0;
  }
  HANDLE process = game.process;

  auto start = std::chrono::steady_clock::now();
  CollectWatch watch;
  // The count at start is the baseline: only growth above it counts toward stopping after 20 quiet
  // seconds.
  watch.initial_count = watch.last_count = CountNewShaders(paths.game_dir);
  while (WaitForSingleObject(process, kPollMs) == WAIT_TIMEOUT) {
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (MovesGameWindows(seconds)) EnumWindows(HideGameWindow, static_cast<LPARAM>(GetProcessId(process)));
    int count = CountNewShaders(paths.game_dir);
    progress.stage_fraction = CollectFraction(seconds);
    if (CollectShouldStop(watch, seconds, count, progress.cancel)) {
      TerminateProcess(process, 0);
      WaitForSingleObject(process, kStopWaitMs);
      break;
    }
  }
  CloseHandle(process);
  if (game.job) CloseHandle(game.job);
  std::error_code ignored;
  // The config file is removed however the run ended, and a failure to remove it is ignored.
  std::filesystem::remove(config, ignored);
  return CountNewShaders(paths.game_dir);
}

}  // namespace builder
