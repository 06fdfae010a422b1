#include "wizard/build_page.h"

#include "install/registration.h"
#include "util/log.h"
#include "wizard/auto_failure.h"
#include "wizard/build_text.h"
#include "wizard/display_path.h"
#include "wizard/installed_page.h"
#include "wizard/installed_rules.h"
#include "wizard/look.h"
#include "wizard/widgets.h"

namespace wizard {

void PageDone(App& app) {
  PageTitle("Ready to play");
  WrappedText(kMuted, DoneSummaryText(app.build_minutes, DisplayPath(app.manifest.folder.wstring())));
  Space(10);
  if (BeginCard("shortcuts")) {
    SectionLabel("SHORTCUTS");
    ImGui::Checkbox("Create a desktop shortcut", &app.want_desktop);
    ImGui::Checkbox("Add to the Start menu", &app.want_start_menu);
  }
  EndCard();
  if (BeginCard("settings")) {
    SectionLabel("SETTINGS ARE IN THE GAME");
    WrappedText(kText,
                "Resolution, frame rate and the other PC options are in the game's own menu: Options > Graphics.");
    WrappedText(kMuted,
                "Your saves and settings live in the game folder (UserData). Updating, repairing and uninstalling "
                "leave them alone. Run the launcher again, or use Windows Settings > Apps, to update, repair or "
                "uninstall.");
  }
  EndCard();
  if (std::string note = app.progress.Note(); !note.empty()) WrappedText(kAmber, note);
  if (app.preparing_shaders) WrappedText(kMuted, PlayCardFor(true, true).subtitle);
  if (!app.message.empty()) WrappedText(kRed, app.message);
}

void BottomBarDone(App& app) {
  WrappedText(kMuted, CreditText(app.version));
  const ImVec2 button(Px(150), Px(42));
  AlignRightPair(button.x, button.x);
  // While the shaders are prepared the install is registered and the game is about to start.
  bool waiting = app.preparing_shaders;
  bool close = SecondaryButton("Close", button, waiting);
  ImGui::SameLine();
  bool play = PrimaryButton("Play", button, waiting);
  if (close || app.auto_mode) {
    CloseFromDone(app);
  } else if (play) {
    FinishInstall(app);
    if (app.registered) PlayGame(app);
  }
}

void FinishInstall(App& app) {
  app.manifest.desktop = app.want_desktop;
  app.manifest.start_menu = app.want_start_menu;
  // Only this attempt counts: an earlier failure must not keep "Play" from starting the game.
  app.message.clear();
  std::string error;
  app.registered = install::RegisterInstall(app.manifest, error);
  if (app.registered) return;
  app.message = error;
  util::LogLine("registration failed: " + error);
}

void CloseFromDone(App& app) {
  bool asked_before = app.close_refused;
  if (!app.registered) FinishInstall(app);
  app.close_refused = !app.registered;
  if (app.registered || asked_before) {
    QuitWindow(app, !app.registered ? "the player closed the window without a registration"
                    : app.auto_mode ? "the automatic run finished"
                                    : "the player closed the window");
  } else {
    TakeAutoFailure(app, app.message);
  }
}

}  // namespace wizard
