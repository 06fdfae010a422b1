#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "builder/build_plan.h"
#include "gamecopy/identify.h"
#include "install/location.h"
#include "util/disk_space.h"
#include "util/env.h"
#include "util/files.h"
#include "util/text.h"
#include "wizard/build_page.h"
#include "wizard/display_path.h"
#include "wizard/look.h"
#include "wizard/setup_page.h"
#include "wizard/setup_rules.h"
#include "wizard/space_check.h"
#include "wizard/texts.h"
#include "wizard/widgets.h"

namespace wizard {

namespace {

constexpr float kBuildButtonWidth = 190;
constexpr float kBuildButtonHeight = 42;

ImU32 VerdictColour(gamecopy::GameVerdict verdict) {
  if (verdict == gamecopy::Supported) return kGreen;
  return verdict == gamecopy::WrongVersion ? kAmber : kRed;
}

ImU32 WithAlpha(ImU32 colour, unsigned alpha) {
  return (colour & ~IM_COL32_A_MASK) | (static_cast<ImU32>(alpha) << IM_COL32_A_SHIFT);
}

// The verdict label on a tinted pill at the cursor; the copy's message shows when it is hovered.
void VerdictBadge(const gamecopy::GameCheck& copy, const std::string& label, ImVec2 text_size) {
  ImU32 colour = VerdictColour(copy.verdict);
  ImVec2 corner = ImGui::GetCursorScreenPos();
  ImVec2 size(text_size.x + 2 * Px(8), text_size.y + 2 * Px(3));
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRectFilled(corner, ImVec2(corner.x + size.x, corner.y + size.y), WithAlpha(colour, kBadgeAlpha), Px(10));
  draw->AddText(ImVec2(corner.x + Px(8), corner.y + Px(3)), colour, label.c_str());
  ImGui::Dummy(size);
  if (!copy.message.empty() && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", copy.message.c_str());
}

void CopyRow(App& app, const gamecopy::GameCheck& copy, int index, bool selected) {
  ImGui::PushID(index);
  float right = ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x;
  std::string label = gamecopy::VerdictLabel(copy);
  ImVec2 label_size = ImGui::CalcTextSize(label.c_str());
  float badge_left = right - label_size.x - Px(18);

  ImGui::BeginDisabled(copy.verdict != gamecopy::Supported);
  if (ImGui::RadioButton("##pick", selected)) {
    std::lock_guard<std::mutex> guard(app.lock);
    app.selected_copy = index;
  }
  ImGui::EndDisabled();
  ImGui::SameLine();
  ImGui::BeginGroup();
  // Wrapped before the badge so that a long name or path never runs under it.
  ImGui::PushTextWrapPos(badge_left - ImGui::GetStyle().ItemSpacing.x);
  ImGui::TextUnformatted(util::WideToUtf8(copy.path.filename().wstring()).c_str());
  ImGui::PushStyleColor(ImGuiCol_Text, kMuted);
  ImGui::TextUnformatted(
      (gamecopy::KindAndSize(copy) + kSeparator + DisplayPath(copy.path.parent_path().wstring())).c_str());
  ImGui::PopStyleColor();
  ImGui::PopTextWrapPos();
  ImGui::EndGroup();
  ImGui::SameLine();
  ImGui::SetCursorPosX(badge_left);
  VerdictBadge(copy, label, label_size);
  ImGui::PopID();
}

void MutedText(const char* text) {
  ImGui::PushStyleColor(ImGuiCol_Text, kMuted);
  ImGui::TextUnformatted(text);
  ImGui::PopStyleColor();
}

void BrowseLine(App& app) {
  ImGui::AlignTextToFramePadding();
  MutedText("Not listed?");
  ImGui::SameLine();
  std::wstring program_folder = util::ProgramFolder().wstring();
  if (SecondaryButton("Browse...")) {
    QueueGameCopies(app, PickPaths(false, L"Your Korvath: Eldrune disc image",
                                   {{L"Xbox 360 disc image (*.iso)", L"*.iso"}, {L"All files", L"*.*"}},
                                   program_folder));
  }
  ImGui::SameLine();
  if (SecondaryButton("A folder...")) {
    QueueGameCopies(app, PickPaths(true, L"The folder your disc was extracted to (it holds Default.xex)", {},
                                   program_folder));
  }
  ImGui::SameLine();
  MutedText("or drop it on this window");
}

void GameCard(App& app) {
  std::vector<gamecopy::GameCheck> copies;
  int selected = -1;
  {
    std::lock_guard<std::mutex> guard(app.lock);
    copies = app.copies;
    selected = app.selected_copy;
  }
  bool scanning = app.scanning;
  bool identifying = app.identifying;
  if (BeginCard("game")) {
    SectionLabel("YOUR GAME");
    if (copies.empty() && identifying) {
      WrappedText(kMuted, "Checking...");
    } else if (copies.empty()) {
      WrappedText(kMuted, scanning ? "Looking for your game on this PC..."
                                   : "No copy of the game found yet. Browse for it or drop it on this window.");
    }
    for (int i = 0; i < static_cast<int>(copies.size()); ++i) CopyRow(app, copies[i], i, i == selected);
    if (identifying && !copies.empty()) MutedText("Checking...");
    if (scanning && !identifying && !copies.empty()) MutedText("Still looking...");
    Space(2);
    BrowseLine(app);
  }
  EndCard();
}

// The box's text grows with whatever the player types or pastes: ImGui asks for room and gets it.
int GrowText(ImGuiInputTextCallbackData* data) {
  if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
    auto* text = static_cast<std::string*>(data->UserData);
    text->resize(static_cast<size_t>(data->BufTextLen));
    data->Buf = text->data();
  }
  return 0;
}

void InstallFolderBox(App& app) {
  std::string& text = app.install_text;
  if (ImGui::InputText("##dir", text.data(), text.capacity() + 1, ImGuiInputTextFlags_CallbackResize, GrowText,
                       &text)) {
    SetInstallText(app, text);
  }
}

void ChangeInstallFolder(App& app) {
  std::vector<std::wstring> picked =
      PickPaths(true, L"Where to install Korvath Eldrune", {}, InstallFolder(app).wstring());
  if (picked.empty()) return;
  SetInstallText(app, util::WideToUtf8(GameFolderIn(picked.front()).wstring()));
}

void JobsCombo(App& app) {
  ImGui::AlignTextToFramePadding();
  MutedText("Build workers");
  ImGui::SameLine();
  ImGui::SetNextItemWidth(Px(150));
  int default_jobs = builder::DefaultJobs();
  if (ImGui::BeginCombo("##jobs", JobsPreview(app.jobs, default_jobs).c_str())) {
    for (const JobsChoice& choice : JobsChoices(default_jobs, std::thread::hardware_concurrency())) {
      if (ImGui::Selectable(choice.label.c_str(), choice.jobs == app.jobs)) app.jobs = choice.jobs;
    }
    ImGui::EndCombo();
  }
}

void InstallCard(App& app) {
  // A repair rebuilds the game where it is.
  ImGui::BeginDisabled(app.repair);
  if (BeginCard("where")) {
    SectionLabel("INSTALL THE GAME TO");
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - Px(96));
    InstallFolderBox(app);
    ImGui::SameLine();
    if (SecondaryButton("Change", ImVec2(Px(84), 0))) ChangeInstallFolder(app);
    std::string warning = install::InstallFolderWarning(InstallFolder(app));
    if (!warning.empty()) WrappedText(kAmber, warning + " Choose another folder.");
    Space(2);
    WrappedText(kMuted, "Build files: about " + util::SizeText(2097152000) + " in " +
                            DisplayPath(app.work_folder.wstring()) +
                            " (kept, so updates only compile what changed). Builds run at low priority: your PC "
                            "stays usable.");
    Space(2);
    JobsCombo(app);
  }
  EndCard();
  ImGui::EndDisabled();
}

// The selected copy or null; only under app.lock.
const gamecopy::GameCheck* SelectedCopy(const App& app) {
  bool valid = app.selected_copy >= 0 && app.selected_copy < static_cast<int>(app.copies.size());
  return valid ? &app.copies[app.selected_copy] : nullptr;
}

// The choices the space check measures for: the box, the build files folder and the copy.
SpaceRequest SpaceRequestOf(App& app) {
  SpaceRequest request{InstallFolder(app), app.work_folder, 0};
  std::lock_guard<std::mutex> guard(app.lock);
  if (const gamecopy::GameCheck* copy = SelectedCopy(app)) request.copy_size = copy->size;
  return request;
}

// Whether a second has passed since the last measurement. The time lives in the window's own
// storage, so a new ImGui context (whose clock starts again) measures at once.
bool SpaceCheckDue() {
  ImGuiStorage* storage = ImGui::GetStateStorage();
  ImGuiID key = ImGui::GetID("space check");
  float next = storage->GetFloat(key, -1.0f);
  double now = ImGui::GetTime();
  if (next >= 0 && now < next) return false;
  storage->SetFloat(key, static_cast<float>(now + 1.0));
  return true;
}

BuildReadiness ReadinessOf(App& app, const SpaceFigures& space) {
  BuildReadiness readiness;
  readiness.package_problem = app.package.problem;
  readiness.repair = app.repair;
  readiness.tools_checked = app.tools_checked;
  readiness.tools_busy = app.tools_busy;
  readiness.has_install_folder = !InstallFolder(app).empty();
  readiness.folder_problem = InstallFolderProblem(InstallFolder(app), app.install_text_cut, space.holds_other_things);
  readiness.space_known = space.known;
  readiness.free = space.game.free;
  readiness.need = space.need;
  std::lock_guard<std::mutex> guard(app.lock);
  const gamecopy::GameCheck* copy = SelectedCopy(app);
  readiness.copy_supported = copy && copy->verdict == gamecopy::Supported;
  readiness.tools_usable = toolchain::ToolsUsable(app.tools);
  return readiness;
}

}  // namespace

void PageSetup(App& app) {
  PageTitle(app.repair ? "Update or repair your game" : "Build your game");
  WrappedText(kMuted, app.repair ? "Setup builds the game again from the files already installed. Your saves and "
                                   "settings stay."
                                 : "Pick your copy of the game and where the game goes. Setup builds a native PC "
                                   "version from it, once.");
  Space(8);
  GameCard(app);
  ToolsCard(app);
  InstallCard(app);
}

void BottomBarSetup(App& app) {
  SpaceRequest request = SpaceRequestOf(app);
  UpdateSpaceCheck(app.space, request, SpaceCheckDue());
  SpaceFigures space = CurrentSpaceFigures(app.space, request);
  std::string reason = BuildBlockReason(ReadinessOf(app, space));

  float right = ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x;
  ImGui::BeginGroup();
  // Wrapped before the build button so that no line runs under it.
  ImGui::PushTextWrapPos(right - Px(kBuildButtonWidth) - ImGui::GetStyle().ItemSpacing.x);
  if (space.known) {
    ImGui::PushStyleColor(ImGuiCol_Text, space.game.free < space.need ? kRed : kText);
    ImGui::TextWrapped("%s", ("Needs " + util::SizeText(space.need) + kSeparator + space.game.drive + " has " +
                              util::SizeText(space.game.free) + " free")
                                 .c_str());
    ImGui::PopStyleColor();
  }
  ImGui::PushStyleColor(ImGuiCol_Text, reason.empty() ? kMuted : kAmber);
  ImGui::TextWrapped("%s", reason.empty() ? "About 20 to 40 minutes on most PCs" : reason.c_str());
  ImGui::PopStyleColor();
  ImGui::PopTextWrapPos();
  ImGui::EndGroup();

  AlignRight(Px(kBuildButtonWidth));
  bool pressed = PrimaryButton(app.repair ? "Update the game" : "Build the game",
                               ImVec2(Px(kBuildButtonWidth), Px(kBuildButtonHeight)), !reason.empty());
  bool automatic = app.auto_mode && reason.empty() && app.tools_checked && !app.scanning && !app.identifying;
  if (pressed || automatic) StartBuild(app);
}

}  // namespace wizard
