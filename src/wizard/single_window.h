#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "util/file_system.h"

// One window per installed game. A launcher started while another window is about the same game
// folder brings that window to the front and ends: two windows could each start an update, and the
// second one's download would delete the package folder the first one's new setup builds from.
namespace wizard {

// How long a setup started by "Update now" waits for the launcher that started it, which is closing.
inline constexpr uint32_t kUpdateClaimWaitMs = 30000;

// This window's hold on its game folder: the folder's mutex, owned by the thread that claimed it
// until this ends, and the event a later start signals to ask for this window.
struct SingleWindow {
  SingleWindow() = default;
  SingleWindow(const SingleWindow&) = delete;
  SingleWindow& operator=(const SingleWindow&) = delete;
  ~SingleWindow();

  void* mutex = nullptr;  // none while this window holds no game
  void* wake = nullptr;
};

// The game folder's mutex name in the session's Local\ namespace, from the folder's identity
// rather than its spelling: "Local\KVRSetup-<volume>-<id>" in lower-case hex, the volume's serial
// as 16 digits and the 128-bit id as 32, upper half first. The wake event's name adds "-wake".
std::wstring SingleWindowName(const util::FileId& id);

// How long a window waits for an earlier one of its game to close: only a setup started by
// "Update now" waits, for the launcher that started it; any other start gives up at once.
uint32_t ClaimWaitMs(bool by_update);

// Makes this window the one of `game_folder`, waiting up to `wait_ms` for an earlier window to let
// go. False, with the sentence in `error`, when another window keeps it: that window has been asked
// to come to the front, and allowed to. A folder whose identity cannot be read leaves the window
// unguarded (true, no hold).
bool ClaimGameWindow(const std::filesystem::path& game_folder, uint32_t wait_ms, SingleWindow& window,
                     std::string& error);

// True once for each time a later start asked for this window since the last call.
bool WakeRequested(const SingleWindow& window);

}  // namespace wizard
