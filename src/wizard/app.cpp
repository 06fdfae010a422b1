#include "wizard/app.h"

#include <algorithm>
#include <chrono>

#include "toolchain/tools_discovery.h"
#include "util/log.h"
#include "util/text.h"
#include "util/thread.h"
#include "wizard/copy_list.h"
#include "wizard/redraw.h"

namespace wizard {

namespace {

// The box's text without surrounding spaces and one pair of surrounding quotes.
std::string StrippedInstallText(const std::string& box) {
  size_t first = box.find_first_not_of(' ');
  size_t last = box.find_last_not_of(' ');
  std::string text = first == std::string::npos ? std::string() : box.substr(first, last - first + 1);
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
  return text;
}

}  // namespace

std::filesystem::path InstallFolder(const App& app) { return util::Utf8ToWide(StrippedInstallText(app.install_text)); }

void SetInstallText(App& app, const std::string& text) {
  app.install_text = text;
  app.install_text_cut = StrippedInstallText(text).size() > kLongestInstallText;
}

void AddGameCopy(App& app, const std::wstring& path) {
  gamecopy::GameCheck check = gamecopy::IdentifyGameCopy(path, app.sdk_folder);
  {
    std::lock_guard<std::mutex> guard(app.lock);
    PlaceGameCopy(app.copies, app.selected_copy, std::move(check));
  }
  WakeUi();
}

namespace {

// The identify worker: takes queued paths one by one until none is left. It clears `identifying`
// under the lock as its last step but the window's wake, so a path queued later always finds a worker
// to take it.
void IdentifyQueued(App& app) {
  for (;;) {
    std::wstring path;
    {
      std::lock_guard<std::mutex> guard(app.lock);
      if (app.pending_copies.empty() || app.stop_scan) {
        app.pending_copies.clear();
        app.identifying = false;
        break;
      }
      path = std::move(app.pending_copies.front());
      app.pending_copies.erase(app.pending_copies.begin());
    }
    AddGameCopy(app, path);
  }
  WakeUi();
}

}  // namespace

void QueueGameCopies(App& app, const std::vector<std::wstring>& paths) {
  if (paths.empty()) return;
  {
    std::lock_guard<std::mutex> guard(app.lock);
    app.pending_copies.insert(app.pending_copies.end(), paths.begin(), paths.end());
    if (app.identifying) return;
    app.identifying = true;
  }
  // The last worker has cleared `identifying`, nearly its last step: this join does not wait.
  if (app.identify_thread.joinable()) app.identify_thread.join();
  if (!util::StartThread(app.identify_thread, [&app] { IdentifyQueued(app); })) {
    util::LogLine(util::kThreadStartFailed);
    std::lock_guard<std::mutex> guard(app.lock);
    app.pending_copies.clear();
    app.identifying = false;
  }
}

void QuitWindow(App& app, const std::string& reason) {
  app.quit = true;
  app.close_reason = reason;
}

void StartToolsCheck(App& app) {
  if (app.tools_busy.exchange(true)) return;
  if (app.tools_thread.joinable()) app.tools_thread.join();
  int32_t min_minor = app.package.min_tools_minor;
  app.tools_thread = std::thread([&app, min_minor] {
    toolchain::ToolsInfo found = toolchain::DiscoverTools(min_minor, &app.stop_tools);
    {
      std::lock_guard<std::mutex> guard(app.lock);
      app.tools = std::move(found);
    }
    app.tools_checked = true;
    app.tools_busy = false;
    WakeUi();
  });
}

void AskWorkersToStop(App& app) {
  app.stop_scan = true;
  app.stop_tools = true;
  app.progress.cancel = true;
  app.space.stop = true;
  app.update.stop = true;
}

void JoinWorkers(App& app) {
  // An uninstall is let finish: stopped half way it would leave a game that neither runs nor
  // uninstalls. It is asked nothing and only waited for, first: it ends the update worker itself.
  for (std::thread* worker : {&app.uninstall_thread, &app.scan_thread, &app.identify_thread, &app.tools_thread,
                              &app.space.thread, &app.build_thread, &app.play_thread, &app.update.worker}) {
    if (worker->joinable()) worker->join();
  }
}

void StopThreads(App& app) {
  AskWorkersToStop(app);
  JoinWorkers(app);
}

int64_t SteadyNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace wizard
