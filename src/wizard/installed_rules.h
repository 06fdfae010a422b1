#pragma once

#include <string>

#include "update/update_state.h"

namespace wizard {

// What the updater shows, copied out of the update state in one go.
struct UpdateView {
  update::UpdateStatus status = update::UpdateStatus::Idle;
  std::string release_name;  // the release's tag; empty until a check succeeded
  float fraction = 0.0f;     // the download's share, 0 to 1
  std::string error;
  bool by_launcher = false;  // the game is updated by the program that built it
};

struct UpdateCard {
  bool shown = false;
  std::string title;
  std::string subtitle;
  bool enabled = false;
  bool clickable = false;  // a press starts the download (again)
};

UpdateCard UpdateCardFor(const UpdateView& view);

struct PlayCard {
  std::string subtitle;
  bool enabled = false;
};

PlayCard PlayCardFor(bool game_exists, bool preparing_shaders);

// What the Uninstalled page says happened to the game and the saves; `saves_folder` is the game
// folder's UserData as the page shows paths.
std::string UninstalledSentence(bool keep_saves, const std::string& saves_folder);

}  // namespace wizard
