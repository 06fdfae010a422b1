/*
 * Measures the setup page's disk-space figures on a worker thread and hands them to the UI under
 * the check's mutex. UpdateSpaceCheck, called each frame, starts Measure on a new thread when the
 * choices change or a check is due, and raises `stop` when the game folder changes during a walk.
 * Measure reuses an earlier walk of the same folder and reads both drives. It publishes only when
 * no reset has raised `generation` since it began.
 */
#include "wizard/space_check.h"

#include "gamecopy/identify.h"
#include "util/files.h"
#include "util/text.h"
#include "wizard/setup_rules.h"
#include "wizard/redraw.h"

namespace wizard {

namespace fs = std::filesystem;

namespace {

// Files that only the game's own folder holds: the installed game, the list of its placed files,
// and the extracted disc itself.
constexpr const wchar_t* kGameFolderMarks[] = {L"setup.ini", L"setup_files.txt", L"Default.xex"};

FolderFacts WalkGameFolder(const fs::path& game, const std::atomic<bool>& stop) {
  std::error_code error;
  if (game.empty() || !fs::is_directory(game, error)) return {};
  FolderFacts facts;
  facts.holds_other_things = HoldsOtherThings(game);
  // Refused whatever its size: a library of other games is not walked for minutes first.
  if (!facts.holds_other_things) facts.size = util::FolderSize(game, &stop);
  return facts;
}

void Measure(SpaceCheck& check, const SpaceRequest& request) {
  // The cache key folds only ASCII letters, through UTF-8, so "C:\Games" and "c:\games" share one
  // walk.
  std::wstring key = util::Utf8ToWide(util::AsciiLower(util::WideToUtf8(request.game.wstring())));
  FolderFacts facts;
  bool known = false;
  uint64_t generation = 0;
  {
    std::lock_guard<std::mutex> guard(check.mutex);
    generation = check.generation;
    auto found = check.walked.find(key);
    if (found != check.walked.end()) {
      facts = found->second;
      known = true;
    }
  }
  if (!known) {
    facts = WalkGameFolder(request.game, check.stop);
    // A stopped walk counted only part of the folder.
    if (check.stop) {
      // No figures and no wake-up: the next frame sees `busy` cleared and a changed request, and
      // starts over.
      check.busy = false;
      return;
    }
  }
  util::DiskSpaceInfo game = util::DiskSpace(request.game);
  bool same_drive = SameDrive(util::DiskSpace(request.work).drive, game.drive);
  {
    std::lock_guard<std::mutex> guard(check.mutex);
    // A reset while this ran made both the walk and the figures stale, so they are dropped.
    if (generation == check.generation) {
      check.walked[key] = facts;
      check.figures = {true, request, game, SpaceNeeded(request.copy_size, facts.size, same_drive),
                       facts.holds_other_things};
    }
  }
  check.busy = false;
  WakeUi();
}

}  // namespace

bool HoldsOtherThings(const fs::path& folder) {
  std::error_code error;
  for (const wchar_t* mark : kGameFolderMarks) {
    if (fs::exists(folder / mark, error)) return false;
  }
  // A folder that cannot be opened, or an error partway through, ends the loop and counts as
  // holding nothing else.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (!gamecopy::IsSetupItem(it->path().filename())) return true;
  }
  return false;
}

void UpdateSpaceCheck(SpaceCheck& check, const SpaceRequest& request, bool due) {
  bool changed = !(request == check.measuring);
  if (check.busy) {
    // Only a new game folder stops the walk. A changed work folder or copy size waits for it to
    // end, and the stored walk then makes the rerun quick.
    if (request.game != check.measuring.game) check.stop = true;
    return;
  }
  if (!due && !changed) return;
  if (check.thread.joinable()) check.thread.join();
  check.stop = false;
  check.busy = true;
  check.measuring = request;
  // The thread gets its own copy of the request, so later changes to `measuring` do not change
  // what it publishes.
  check.thread = std::thread([&check, request] { Measure(check, request); });
}

SpaceFigures LastSpaceFigures(SpaceCheck& check) {
  std::lock_guard<std::mutex> guard(check.mutex);
  return check.figures;
}

SpaceFigures CurrentSpaceFigures(SpaceCheck& check, const SpaceRequest& request) {
  SpaceFigures figures = LastSpaceFigures(check);
  return figures.known && figures.request == request ? figures : SpaceFigures{};
}

void ResetSpaceCheck(SpaceCheck& check) {
  check.stop = true;
  check.measuring = {};
  std::lock_guard<std::mutex> guard(check.mutex);
  check.walked.clear();
  check.figures = {};
  ++check.generation;
}

}  // namespace wizard
