/*
 * Checks the pure rules behind the installed page's cards: which update card each update state
 * gives, what the Play card says, and the sentence on the Uninstalled page. Each test walks a
 * table of cases, calls one rule function per case and compares the result field by field, with no
 * window, files or threads involved.
 */
#include "wizard/installed_rules.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using update::UpdateStatus;
using wizard::UpdateCard;
using wizard::UpdateView;

// Expected subtitle only for an available update started from this window; with by_launcher set,
// the same card points to the launcher and is not clickable.
constexpr char kUpdateNow[] = "Update now: downloads it and builds the game again (your saves stay)";

TEST(InstalledRulesTest, UpdateCardForEachStatus) {
  struct Case {
    UpdateView view;
    UpdateCard card;
  };
  // Shared by the Failed cases, where the card's subtitle is this text after "Try again: ".
  const std::string error = "the download failed (curl 6, 0 of 9 bytes)";
  // A view is status, release name, download fraction, error text, by_launcher; a card is shown,
  // title, subtitle, enabled, clickable. The Downloading rows show the percentage is truncated,
  // not rounded: 0.376 gives 37% and 0.99 gives 99%.
  std::vector<Case> cases = {
      {{UpdateStatus::Idle, "", 0, "", false}, {false, "", "", false, false}},
      {{UpdateStatus::Checking, "", 0, "", false}, {false, "", "", false, false}},
      {{UpdateStatus::UpToDate, "v1.0", 0, "", false}, {false, "", "", false, false}},
      {{UpdateStatus::Available, "v2.1", 0, "", false}, {true, "New version v2.1", kUpdateNow, true, true}},
      {{UpdateStatus::Available, "v2.1", 0, "", true},
       {true, "New version v2.1", "Update it in your launcher.", true, false}},
      {{UpdateStatus::Downloading, "v2.1", 0.0f, "", false}, {true, "New version v2.1", "Downloading 0%", false, false}},
      {{UpdateStatus::Downloading, "v2.1", 0.5f, "", false}, {true, "New version v2.1", "Downloading 50%", false, false}},
      {{UpdateStatus::Downloading, "v2.1", 0.376f, "", false},
       {true, "New version v2.1", "Downloading 37%", false, false}},
      {{UpdateStatus::Downloading, "v2.1", 0.99f, "", false},
       {true, "New version v2.1", "Downloading 99%", false, false}},
      {{UpdateStatus::Unpacking, "v2.1", 1.0f, "", false}, {true, "New version v2.1", "Unpacking", false, false}},
      {{UpdateStatus::Ready, "v2.1", 1.0f, "", false},
       {true, "New version v2.1", "Starting the new setup", false, false}},
      {{UpdateStatus::Failed, "v2.1", 0.3f, error, false}, {true, "Update failed", "Try again: " + error, true, true}},
      {{UpdateStatus::Failed, "v2.1", 0, error, true}, {true, "Update failed", "Try again: " + error, true, false}},
      // The check itself failed: there is no release to try again.
      {{UpdateStatus::Failed, "", 0, "no answer from GitHub (curl 6)", false}, {false, "", "", false, false}},
  };
  for (const Case& c : cases) {
    UpdateCard card = wizard::UpdateCardFor(c.view);
    // Labels a failing case by status number, release, fraction and whether the launcher updates,
    // since the table rows have no names.
    std::string where = std::to_string(static_cast<int>(c.view.status)) + " " + c.view.release_name + " " +
                        std::to_string(c.view.fraction) + (c.view.by_launcher ? " by launcher" : "");
    EXPECT_EQ(card.shown, c.card.shown) << where;
    // A hidden card's text and flags are not compared, so the hidden rows only fill them with
    // empty values.
    if (!c.card.shown) continue;
    EXPECT_EQ(card.title, c.card.title) << where;
    EXPECT_EQ(card.subtitle, c.card.subtitle) << where;
    EXPECT_EQ(card.enabled, c.card.enabled) << where;
    EXPECT_EQ(card.clickable, c.card.clickable) << where;
  }
}

TEST(InstalledRulesTest, PlayCardFollowsTheGameAndTheShaderStep) {
  struct Case {
    bool exists;
    bool preparing;
    const char* subtitle;
    bool enabled;
  };
  // Preparing the shaders wins over the game's presence: both preparing rows give the same
  // subtitle and a disabled card.
  for (const Case& c : std::vector<Case>{
           {true, false, "Start the game", true},
           {false, false, "The game is not built yet: use Update or repair", false},
           {true, true, "Preparing the shaders the game made last time...", false},
           {false, true, "Preparing the shaders the game made last time...", false},
       }) {
    wizard::PlayCard card = wizard::PlayCardFor(c.exists, c.preparing);
    EXPECT_EQ(card.subtitle, c.subtitle) << c.exists << c.preparing;
    EXPECT_EQ(card.enabled, c.enabled) << c.exists << c.preparing;
  }
}

// With saves kept the sentence names the folder passed in; without them no folder is named.
TEST(InstalledRulesTest, UninstalledSentenceSaysWhereTheSavesAre) {
  EXPECT_EQ(wizard::UninstalledSentence(true, "D:\\Games\\Korvath Eldrune\\UserData"),
            "Korvath Eldrune is removed. Your saves and settings are kept in D:\\Games\\Korvath Eldrune\\UserData.");
  EXPECT_EQ(wizard::UninstalledSentence(false, "D:\\Games\\Korvath Eldrune\\UserData"),
            "Korvath Eldrune and its saves are removed.");
}

}  // namespace
