/*
 * Draws the setup page's C++ build tools card and runs the tools fix on a worker. Each frame
 * ToolsCard copies the tools, status and error under app.lock, then shows checking, fixing, ready
 * or not ready. The not-ready view offers the fix, a download page and a re-check. FixToolsNow
 * runs the installer fix, discovers the tools again and writes the outcome back under the same
 * lock.
 */
#include <windows.h>

#include <shellapi.h>

#include <mutex>
#include <string>
#include <thread>

#include "toolchain/tools_discovery.h"
#include "toolchain/tools_installer.h"
#include "wizard/look.h"
#include "wizard/redraw.h"
#include "wizard/setup_page.h"
#include "wizard/setup_rules.h"
#include "wizard/texts.h"
#include "wizard/widgets.h"
#include "wizard/window.h"

namespace wizard {

namespace {

constexpr wchar_t kBuildToolsPage[] = L"https://visualstudio.microsoft.com/downloads/#build-tools-for-visual-studio";

// The card's view of the tools, taken under the lock once per frame.
struct ToolsView {
  toolchain::ToolsInfo tools;
  std::string status;
  std::string error;
};

// A copy, so drawing never holds the lock the worker writes under.
ToolsView CopyToolsView(App& app) {
  std::lock_guard<std::mutex> guard(app.lock);
  return {app.tools, app.tools_status, app.tools_error};
}

void DrawReady(const toolchain::ToolsInfo& tools) {
  ImGui::PushStyleColor(ImGuiCol_Text, kGreen);
  ImGui::TextUnformatted("Ready");
  ImGui::PopStyleColor();
  ImGui::SameLine();
  WrappedText(kMuted, "Microsoft C++ " + tools.tools_version + kSeparator + "clang " + tools.clang_version);
}

void DrawNotReady(App& app, const ToolsView& view) {
  WrappedText(kAmber, view.tools.problem.empty() ? "Microsoft C++ Build Tools needed" : view.tools.problem);
  WrappedText(kMuted, "The game is compiled on your PC with Microsoft's free Build Tools (C++ and its clang compiler).");
  if (!view.error.empty()) WrappedText(kRed, view.error);
  std::string fix_label = toolchain::FixButtonLabel(view.tools);
  // An empty label means no fix can be offered, and only the other two buttons show.
  if (!fix_label.empty()) {
    // The exchange keeps a second press, or a press during a re-check, from starting another worker.
    if (PrimaryButton(fix_label.c_str()) && !app.tools_busy.exchange(true)) FixToolsNow(app);
    ImGui::SameLine();
  }
  if (SecondaryButton("Get")) ShellExecuteW(MainWindow.hwnd, L"open", kBuildToolsPage, nullptr, nullptr, SW_SHOWNORMAL);
  ImGui::SameLine();
  if (SecondaryButton("Check again")) StartToolsCheck(app);
}

}  // namespace

void ToolsCard(App& app) {
  ToolsView view = CopyToolsView(app);
  if (BeginCard("tools")) {
    SectionLabel("C++ BUILD TOOLS");
    switch (ToolsCardStateFor(app.tools_checked, app.tools_busy, view.status, toolchain::ToolsUsable(view.tools))) {
      case ToolsCardState::Checking: WrappedText(kMuted, "Checking..."); break;
      case ToolsCardState::Fixing:
        WrappedText(kAmber, view.status);
        WrappedText(kMuted, "Follow its window. Windows asks for admin rights.");
        break;
      case ToolsCardState::Ready: DrawReady(view.tools); break;
      case ToolsCardState::NotReady: DrawNotReady(app, view); break;
    }
  }
  // Called whichever way BeginCard returned, as ImGui's child windows require.
  EndCard();
}

void FixToolsNow(App& app) {
  // The previous check or fix thread is joined before the member is reused.
  if (app.tools_thread.joinable()) app.tools_thread.join();
  toolchain::ToolsInfo tools;
  {
    std::lock_guard<std::mutex> guard(app.lock);
    tools = app.tools;
    app.tools_error.clear();
    app.tools_status = "Microsoft's installer is running...";
  }
  // Copied now so the worker reads nothing of the package.
  int32_t min_minor = app.package.min_tools_minor;
  app.tools_thread = std::thread([&app, tools = std::move(tools), min_minor] {
    auto on_status = [&app](const std::string& text) {
      {
        std::lock_guard<std::mutex> guard(app.lock);
        app.tools_status = text;
      }
      WakeUi();
    };
    std::string error;
    // Stopped when the window closes: our wait ends, Microsoft's installer goes on.
    bool ok = toolchain::RunToolsFix(tools, on_status, error, &app.stop_tools);
    // The tools are discovered again whether or not the fix succeeded, so the card shows the tools
    // found afterwards.
    toolchain::ToolsInfo fresh = toolchain::DiscoverTools(min_minor, &app.stop_tools);
    {
      std::lock_guard<std::mutex> guard(app.lock);
      app.tools = std::move(fresh);
      app.tools_status.clear();
      // The error is kept only for a failed fix; a success clears an earlier one.
      app.tools_error = ok ? "" : error;
    }
    // Cleared last, after the results are stored, so the card leaves its fixing state only with
    // the new tools in place. The press that started this set it.
    app.tools_busy = false;
    WakeUi();
  });
}

}  // namespace wizard
