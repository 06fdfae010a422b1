#include "builder/translation.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "builder/translation_text.h"
#include "util/file_system.h"
#include "util/files.h"
#include "util/process.h"
#include "util/text.h"
#include "util/thread.h"

namespace builder {
namespace {

constexpr const wchar_t* kCrtDlls[] = {L"msvcp140.dll", L"msvcp140_atomic_wait.dll", L"vcruntime140.dll",
                                       L"vcruntime140_1.dll"};

std::vector<std::filesystem::path> CrtFolders(const toolchain::BuildEnvironment& environment) {
  std::vector<std::filesystem::path> folders;
  std::wstring redist = toolchain::GetEnvVar(environment, L"VCToolsRedistDir");
  if (!redist.empty()) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(std::filesystem::path(redist) / L"x64", ec), end; !ec && it != end;
         it.increment(ec)) {
      if (it->path().filename().wstring().find(L".CRT") != std::wstring::npos) folders.push_back(it->path());
    }
  }
  wchar_t system[MAX_PATH];
  UINT length = GetSystemDirectoryW(system, MAX_PATH);
  if (length > 0 && length < MAX_PATH) folders.emplace_back(std::wstring(system, length));
  return folders;
}

// Runs the translator while a ticker moves the stage's bar over the expected time. False, after
// log.Fail, when the ticker could not be started.
bool RunTranslator(const Paths& paths, const BuildLog& log, int32_t& code) {
  std::atomic<bool> running{true};
  std::thread ticker;
  bool started = util::StartThread(ticker, [&] {
    auto start = std::chrono::steady_clock::now();
    while (running) {
      double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      log.progress.stage_fraction = TranslationTickerFraction(seconds);
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
  });
  if (!started) {
    log.Fail(util::kThreadStartFailed);
    return false;
  }
  code = util::RunProcess(TranslatorCommandLine(paths.sdk_dir, paths.build_dir), nullptr, log.file,
                          BELOW_NORMAL_PRIORITY_CLASS, &log.progress.cancel, nullptr, paths.build_dir);
  running = false;
  ticker.join();
  return true;
}

bool IsCurrent(const Paths& paths, const std::string& stamp) {
  const std::filesystem::path generated = paths.build_dir / L"generated" / L"default";
  std::error_code ec;
  return std::filesystem::exists(paths.build_dir / L"translated.ok", ec) &&
         util::ReadFileText(paths.build_dir / L"translated.ok") == stamp &&
         std::filesystem::exists(generated / L"kvr_pch.h", ec) && std::filesystem::exists(generated / L"kvr_init.cpp", ec);
}

}  // namespace

void CopyCrtDlls(const toolchain::BuildEnvironment& environment, const std::filesystem::path& destination) {
  std::vector<std::filesystem::path> folders = CrtFolders(environment);
  for (const wchar_t* name : kCrtDlls) {
    for (const std::filesystem::path& folder : folders) {
      std::error_code ec;
      if (!std::filesystem::is_regular_file(folder / name, ec)) continue;
      if (!util::SameSizeAndTime(folder / name, destination / name)) {
        util::CopyFileAtomic(folder / name, destination / name);
      }
      break;
    }
  }
}

bool TranslateGame(const Paths& paths, const BuildLog& log, const toolchain::BuildEnvironment& environment,
                   const std::string& package_version, const std::string& xex_sha1,
                   std::vector<std::filesystem::path>& parts) {
  log.SetStage(1);
  std::string config = util::ReadFileText(paths.sdk_dir / L"codegen" / L"kvr_config.toml");
  std::string stamp = TranslationStamp(xex_sha1, package_version, config);
  if (IsCurrent(paths, stamp)) {
    log.Line("already translated");
  } else {
    std::error_code ignored;
    std::filesystem::remove(paths.build_dir / L"translated.ok", ignored);
    // The translator adds to its folder: parts an earlier package made there and this one no longer
    // makes would be built into the game.
    util::RemoveTree(paths.build_dir / L"generated" / L"default");
    util::WriteFileText(paths.build_dir / L"kvr_config.toml", config);
    util::WriteFileText(paths.build_dir / L"kvr_manifest.toml", ProjectFileText(paths.game_dir));
    CopyCrtDlls(environment, paths.build_dir);
    int32_t code = 0;
    if (!RunTranslator(paths, log, code)) return false;
    if (code != 0) {
      log.Fail(log.progress.cancel ? "Cancelled."
                                   : util::Format("Translating the game failed (code %d); see %s", code,
                                                  util::WideToUtf8(log.file.wstring()).c_str()));
      return false;
    }
    util::WriteFileText(paths.build_dir / L"translated.ok", stamp);
  }
  parts = ListParts(paths.build_dir / L"generated" / L"default");
  if (parts.empty()) {
    log.Fail("Translating the game produced no code.");
    return false;
  }
  return true;
}

}  // namespace builder
