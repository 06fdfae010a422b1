#include "wizard/single_window.h"

#include <windows.h>

#include <optional>

#include "util/text.h"

namespace wizard {

namespace {

constexpr char kOtherWindow[] = "another window for this game is open; it was brought to the front";

// The later start is the one the user just started, so it may hand the foreground on; the window
// it asks for takes it when its frame loop sees the event.
void AskForward(HANDLE wake) {
  if (!wake) return;
  AllowSetForegroundWindow(ASFW_ANY);
  SetEvent(wake);
}

}  // namespace

SingleWindow::~SingleWindow() {
  if (mutex) {
    ReleaseMutex(mutex);
    CloseHandle(mutex);
  }
  if (wake) CloseHandle(wake);
}

std::wstring SingleWindowName(const util::FileId& id) {
  return L"Local\\KVRSetup-" +
         util::Utf8ToWide(util::Format("%016llx-%016llx%016llx", static_cast<unsigned long long>(id.volume),
                                       static_cast<unsigned long long>(id.index_high),
                                       static_cast<unsigned long long>(id.index)));
}

uint32_t ClaimWaitMs(bool by_update) { return by_update ? kUpdateClaimWaitMs : 0; }

bool ClaimGameWindow(const std::filesystem::path& game_folder, uint32_t wait_ms, SingleWindow& window,
                     std::string& error) {
  std::optional<util::FileId> id = util::ReadFileId(game_folder);
  if (!id) return true;
  std::wstring name = SingleWindowName(*id);
  // Opened before the mutex is asked for: whoever finds the mutex taken finds its holder's event.
  HANDLE wake = CreateEventW(nullptr, FALSE, FALSE, (name + L"-wake").c_str());
  HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
  DWORD waited = mutex ? WaitForSingleObject(mutex, wait_ms) : WAIT_FAILED;
  // Abandoned: the earlier window ended without letting go, so the game is free.
  if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
    window.mutex = mutex;
    window.wake = wake;
    return true;
  }
  // A mutex that cannot be opened was made by a window with higher rights: taken all the same.
  AskForward(wake);
  if (wake) CloseHandle(wake);
  if (mutex) CloseHandle(mutex);
  error = kOtherWindow;
  return false;
}

bool WakeRequested(const SingleWindow& window) {
  return window.wake && WaitForSingleObject(window.wake, 0) == WAIT_OBJECT_0;
}

}  // namespace wizard
