#include "wizard/app.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "toolchain/tools_discovery.h"
#include "util/text.h"
#include "wizard/copy_list.h"

namespace wizard {

std::filesystem::path InstallFolder(const App& app) { return util::Utf8ToWide(app.install_text); }

void SetInstallText(App& app, const std::string& text) {
  size_t length = std::min(text.size(), sizeof(app.install_text) - 1);
  // Never cut a UTF-8 sequence in half.
  while (length > 0 && length < text.size() && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
  std::memcpy(app.install_text, text.data(), length);
  app.install_text[length] = '\0';
  app.install_text_cut = length < text.size();
}

void AddGameCopy(App& app, const std::wstring& path) {
  gamecopy::GameCheck check = gamecopy::IdentifyGameCopy(path, app.sdk_folder);
  std::lock_guard<std::mutex> guard(app.lock);
  PlaceGameCopy(app.copies, app.selected_copy, std::move(check));
}

void StartToolsCheck(App& app) {
  if (app.tools_busy.exchange(true)) return;
  if (app.tools_thread.joinable()) app.tools_thread.join();
  int32_t min_minor = app.package.min_tools_minor;
  app.tools_thread = std::thread([&app, min_minor] {
    toolchain::ToolsInfo found = toolchain::DiscoverTools(min_minor);
    {
      std::lock_guard<std::mutex> guard(app.lock);
      app.tools = std::move(found);
    }
    app.tools_checked = true;
    app.tools_busy = false;
  });
}

void StopThreads(App& app) {
  app.stop_scan = true;
  app.progress.cancel = true;
  ResetSpaceCheck(app.space);
  // An uninstall is let finish: stopped half way it would leave a game that neither runs nor
  // uninstalls.
  for (std::thread* worker :
       {&app.scan_thread, &app.tools_thread, &app.build_thread, &app.play_thread, &app.uninstall_thread}) {
    if (worker->joinable()) worker->join();
  }
}

int64_t SteadyNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace wizard
