/*
 * Draws the whole wizard window each frame with ImGui. It first takes queued events: dropped
 * paths, a close request, the end of shader preparation and of an uninstall. Then it paints a
 * gradient background and opens a borderless root window that covers the viewport. Inside it go
 * the header with its step pills, the page's scrolling content and a bottom bar, all chosen by
 * app.page. Layout is absolute: a 52 px header, a bar of 74 px on wizard pages or 40 px on the
 * others, and the content filling the height between them.
 */
#include "wizard/frame.h"

#include <string>
#include <vector>

#include <imgui.h>

#include "wizard/build_page.h"
#include "wizard/installed_page.h"
#include "wizard/look.h"
#include "wizard/setup_page.h"
#include "wizard/window.h"

namespace wizard {

namespace {

// A design size at 96 DPI; every use passes it through Px.
constexpr float kHeaderHeight = 52;

void DrawBackground() {
  ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImDrawList* draw = ImGui::GetBackgroundDrawList();
  ImVec2 min = viewport->Pos;
  ImVec2 max(min.x + viewport->Size.x, min.y + viewport->Size.y);
  draw->AddRectFilledMultiColor(min, max, kBackgroundTop, kBackgroundTop, kBackgroundBottom, kBackgroundBottom);
  // The glow is centred above the top edge, so only its lower part shows.
  draw->AddCircleFilled(ImVec2(min.x + 0.85f * viewport->Size.x, min.y - Px(60)), Px(300), kAccentGlow, 64);
}

struct PillColours {
  ImU32 fill;
  ImU32 text;
};

// Fill and text of the pills "Game files", "Build", "Play" on each page that shows them.
PillColours PillFor(Page page, int step) {
  // Installed and Uninstalled map to 2 as well, but pills are drawn only for Setup, Build and
  // Done.
  int current = page == Page::Setup ? 0 : page == Page::Build ? 1 : 2;
  if (step == current) return {kAccent, kText};
  if (step < current) return {kFinishedPill, kPillDim};
  return {kSecondary, kPillDim};
}

void DrawStepPills(Page page) {
  static const char* const kSteps[3] = {"Game files", "Build", "Play"};
  ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  float right = viewport->Pos.x + viewport->Size.x - Px(22);
  float top = viewport->Pos.y;
  float font_size = ImGui::GetStyle().FontSizeBase;
  // Laid out right to left from 22 px inside the right edge, so "Play" comes first and each pill's
  // left, less an 8 px gap, becomes the next pill's right.
  for (int step = 2; step >= 0; --step) {
    ImVec2 text_size = RegularFont->CalcTextSizeA(font_size, FLT_MAX, 0.0f, kSteps[step]);
    float left = right - (text_size.x + Px(24));
    PillColours colours = PillFor(page, step);
    draw->AddRectFilled(ImVec2(left, top + Px(13)), ImVec2(right, top + Px(39)), colours.fill, Px(13));
    // The pill spans 13 to 39 px, so 26 centres the text vertically; 12 px pads each side of the
    // text width.
    draw->AddText(RegularFont, font_size, ImVec2(left + Px(12), top + Px(26) - text_size.y / 2), colours.text,
                  kSteps[step]);
    right = left - Px(8);
  }
}

void DrawHeader(Page page) {
  ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  ImVec2 top = viewport->Pos;
  draw->AddRectFilled(top, ImVec2(top.x + viewport->Size.x, top.y + Px(kHeaderHeight)), kHeaderBand);
  draw->AddText(BoldFont, Px(16), ImVec2(top.x + Px(22), top.y + Px(16)), kText, "Korvath Eldrune Setup");
  if (page == Page::Setup || page == Page::Build || page == Page::Done) DrawStepPills(page);
}

// The same three pages that get step pills.
bool HasWizardBar(Page page) { return page == Page::Setup || page == Page::Build || page == Page::Done; }

void DrawPage(App& app) {
  // A Page value not listed here draws no content.
  switch (app.page) {
    case Page::Setup: return PageSetup(app);
    case Page::Build: return PageBuild(app);
    case Page::Done: return PageDone(app);
    case Page::Installed: return PageInstalled(app);
    case Page::Uninstalled: return PageUninstalled(app);
  }
}

void BottomBar(App& app) {
  switch (app.page) {
    case Page::Setup: return BottomBarSetup(app);
    case Page::Build: return BottomBarBuild(app);
    case Page::Done: return BottomBarDone(app);
    case Page::Installed:
    case Page::Uninstalled: return BottomBarInstalled(app);
  }
}

// Draws the page in the scrolling content area; true when more of it lies below the visible part.
bool DrawContent(App& app, float bar_height) {
  ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetCursorPos(ImVec2(0, Px(kHeaderHeight)));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(Px(28), Px(18)));
  bool more_below = false;
  // Flattened like the cards and the bottom bar: one Tab order runs through the whole window.
  if (ImGui::BeginChild("content", ImVec2(viewport->Size.x, viewport->Size.y - Px(kHeaderHeight) - bar_height),
                        ImGuiChildFlags_AlwaysUseWindowPadding | ImGuiChildFlags_NavFlattened)) {
    DrawPage(app);
    // The hint hides once the scroll is within 4 px of its end.
    more_below = ImGui::GetScrollMaxY() > 0 && ImGui::GetScrollY() < ImGui::GetScrollMaxY() - Px(4);
  }
  ImGui::EndChild();
  ImGui::PopStyleVar();
  return more_below;
}

void DrawMoreBelow(float bar_height) {
  ImGuiViewport* viewport = ImGui::GetMainViewport();
  const char* text = "More below";
  ImVec2 size = ImGui::CalcTextSize(text);
  // Centred, with the text's bottom 4 px above the bottom bar.
  ImGui::SetCursorPos(ImVec2((viewport->Size.x - size.x) / 2, viewport->Size.y - bar_height - Px(4) - size.y));
  ImGui::PushStyleColor(ImGuiCol_Text, kMuted);
  ImGui::TextUnformatted(text);
  ImGui::PopStyleColor();
}

void DrawBottomBar(App& app, float bar_height) {
  ImGuiViewport* viewport = ImGui::GetMainViewport();
  bool wizard_bar = HasWizardBar(app.page);
  ImGui::SetCursorPos(ImVec2(0, viewport->Size.y - bar_height));
  ImGui::PushStyleColor(ImGuiCol_ChildBg, kBottomBar);
  // Taller top padding on wizard pages fits their 74 px bar.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(Px(28), wizard_bar ? Px(14) : Px(10)));
  if (ImGui::BeginChild("bottom", ImVec2(viewport->Size.x, bar_height),
                        ImGuiChildFlags_AlwaysUseWindowPadding | ImGuiChildFlags_NavFlattened,
                        ImGuiWindowFlags_NoScrollbar)) {
    BottomBar(app);
  }
  ImGui::EndChild();
  ImGui::PopStyleVar();
  ImGui::PopStyleColor();
}

}  // namespace

void TakeDroppedPaths(App& app) {
  std::vector<std::wstring> dropped;
  // The swap empties the shared queue every frame, so paths dropped on any other page are
  // discarded rather than kept.
  dropped.swap(DropQueue);
  if (app.page != Page::Setup) return;
  QueueGameCopies(app, dropped);
}

void TakeCloseRequest(App& app) {
  // An uninstall under way finishes on screen; the close is taken once the page says what it did.
  if (!CloseRequested || app.uninstalling) return;
  // Cleared only when acted on, so a close made during an uninstall waits until the uninstall has
  // ended.
  CloseRequested = false;
  if (app.page == Page::Done) {
    CloseFromDone(app);
  } else if (app.page == Page::Build && BuildStoppable(app.progress)) {
    // As "Cancel" does: a build of half an hour is not thrown away by a stray click.
    app.ask_stop = true;
    app.stop_closes = true;
    // Closed from the taskbar while minimised, the question must be seen to be answered.
    if (IsIconic(MainWindow.hwnd)) ShowWindow(MainWindow.hwnd, SW_RESTORE);
  } else {
    // Any other page, or a build that has already ended or is stopping, simply closes.
    QuitWindow(app, "the player closed the window");
  }
}

void DrawFrame(App& app) {
  // The queued events are taken before drawing so that this frame shows the page they lead to.
  TakeDroppedPaths(app);
  TakeCloseRequest(app);
  TakeShadersReady(app);
  TakeUninstallDone(app);
  DrawBackground();
  ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->Pos);
  ImGui::SetNextWindowSize(viewport->Size);
  // Zero padding applies only to the root window's Begin; it is popped at once so the children use
  // their own.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::Begin("root", nullptr,
               ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBackground |
                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus);
  ImGui::PopStyleVar();
  DrawHeader(app.page);
  // Must match the padding chosen in DrawBottomBar: 74 px with wizard padding, 40 px otherwise.
  float bar_height = HasWizardBar(app.page) ? Px(74) : Px(40);
  if (DrawContent(app, bar_height)) DrawMoreBelow(bar_height);
  DrawBottomBar(app, bar_height);
  ImGui::End();
}

}  // namespace wizard
