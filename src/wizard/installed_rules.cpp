/*
 * Turns update and install state into the text and flags of the installed page's cards. These are
 * pure functions of their arguments, with no drawing or shared state.
 */
#include "wizard/installed_rules.h"

#include "util/text.h"

namespace wizard {

using update::UpdateStatus;

UpdateCard UpdateCardFor(const UpdateView& view) {
  UpdateCard card;
  std::string new_version = "New version " + view.release_name;
  switch (view.status) {
    case UpdateStatus::Available:
      // Fields in order: shown, title, subtitle, enabled, clickable; clickable is worked out after
      // the switch.
      card = {true, new_version,
              view.by_launcher ? "Update it in your launcher."
                               : "Update now: downloads it and builds the game again (your saves stay)",
              true, false};
      break;
    case UpdateStatus::Downloading:
      // Truncated, not rounded: a fraction of 0.456 shows "Downloading 45%".
      card = {true, new_version, util::Format("Downloading %d%%", static_cast<int>(view.fraction * 100.0f)), false,
              false};
      break;
    case UpdateStatus::Unpacking: card = {true, new_version, "Unpacking", false, false}; break;
    case UpdateStatus::Ready: card = {true, new_version, "Starting the new setup", false, false}; break;
    case UpdateStatus::Failed:
      // A failed check has nothing to retry; a failed download of a known release has.
      if (!view.release_name.empty()) card = {true, "Update failed", "Try again: " + view.error, true, false};
      break;
    default: break;
  }
  bool retry_state = view.status == UpdateStatus::Available || view.status == UpdateStatus::Failed;
  // Only Available or Failed cards can be pressed, and never when the launcher updates the game,
  // so a launcher's Available card is enabled yet not clickable.
  card.clickable = card.shown && retry_state && !view.by_launcher;
  return card;
}

PlayCard PlayCardFor(bool game_exists, bool preparing_shaders) {
  if (preparing_shaders) return {"Preparing the shaders the game made last time...", false};
  if (game_exists) return {"Start the game", true};
  return {"The game is not built yet: use Update or repair", false};
}

std::string UninstalledSentence(bool keep_saves, const std::string& saves_folder) {
  if (!keep_saves) return "Korvath Eldrune and its saves are removed.";
  return "Korvath Eldrune is removed. Your saves and settings are kept in " + saves_folder + ".";
}

}  // namespace wizard
