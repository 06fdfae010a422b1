#include "update/download.h"

#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cctype>

#include "gamecopy/sha1.h"
#include "util/curl_options.h"
#include "util/env.h"
#include "util/file_system.h"
#include "util/log.h"
#include "util/process.h"
#include "util/text.h"

namespace update {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kSmallestPackage = 100000;
constexpr char kStopped[] = "the update was stopped";

uint64_t FileBytes(const fs::path& path) {
  std::optional<util::FileEntry> entry = util::ReadEntry(path);
  return entry ? entry->size : 0;
}

// A child that has just ended (tar, which ran inside the folder) may hold on to the folder for a
// moment, so a refused removal is tried again briefly.
void RemoveQuietly(const fs::path& path) {
  for (int attempt = 0; attempt < 20 && !util::RemoveTree(path).ok; ++attempt) Sleep(50);
}

// Runs curl into `part`, turning its growth into progress. A stalled transfer ends with curl's 28
// (after its retries); a stop ends it at once. Returns curl's result.
int32_t Download(UpdateState& state, const std::string& url, uint64_t expected, const fs::path& part) {
  auto poll = [&] {
    if (expected == 0) return;
    state.progress = std::min(static_cast<float>(static_cast<double>(FileBytes(part)) / expected), 0.99f);
  };
  return util::RunSystemTool(L"curl.exe",
                             L"-L -f -s " + std::wstring(util::kCurlStrictOptions) + L" " + util::kCurlStallLimits +
                                 L" --retry 2 -A KorvathEldrunePC-launcher -o " + util::Quote(part.wstring()) + L" " +
                                 util::Utf8ToWide(url),
                             {}, poll, &state.stop);
}

}  // namespace

std::string SafeName(const std::string& tag_name) {
  std::string name;
  for (char c : tag_name) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x80 && (std::isalnum(u) || c == '-' || c == '.')) name += c;
  }
  // "." and ".." would name the packages folder or the data folder itself.
  return name.find_first_not_of('.') == std::string::npos ? std::string() : name;
}

fs::path FindNewSetup(const fs::path& folder) {
  fs::path setup;
  util::WalkTree(folder, [&setup](const util::FileEntry& entry) {
    if (entry.is_folder || entry.is_link) return util::WalkStep::Continue;
    if (util::AsciiLower(util::WideToUtf8(entry.path.filename().wstring())) != "kvrsetup.exe") return util::WalkStep::Continue;
    std::optional<util::FileEntry> translator = util::ReadEntry(entry.path.parent_path() / L"sdk" / L"bin" / L"orboglue.exe");
    if (translator && !translator->is_folder) setup = entry.path;
    return util::WalkStep::Stop;
  });
  return setup;
}

void TidyPackages(const fs::path& packages, const fs::path& keep, const fs::path& package_folder) {
  std::vector<fs::path> folders;
  util::WalkTree(packages, [&](const util::FileEntry& entry) {
    if (entry.is_folder) folders.push_back(entry.path);
    return util::WalkStep::SkipFolder;
  });
  fs::path program = util::ProgramFolder();
  for (const fs::path& folder : folders) {
    if (util::SameFile(folder, keep) || util::IsAtOrBelow(package_folder, folder) ||
        util::IsAtOrBelow(program, folder)) {
      continue;
    }
    RemoveQuietly(folder);
  }
}

int32_t UnpackArchive(const fs::path& zip, const fs::path& folder, std::atomic<bool>* stop) {
  return util::RunSystemTool(L"tar.exe", L"-xf " + util::Quote(zip.lexically_relative(folder).wstring()), folder, {},
                             stop);
}

void SetUpdateFailure(UpdateState& state, const std::string& text) {
  util::LogLine("update: " + text);
  std::lock_guard<std::mutex> lock(state.mutex);
  state.error = text;
  state.status = UpdateStatus::Failed;
}

void DownloadAndUnpack(UpdateState& state, fs::path package_folder) {
  ReleaseInfo release;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    release = state.release;
  }
  std::string safe = SafeName(release.tag_name);
  if (safe.empty()) return SetUpdateFailure(state, "the release has no usable version name");
  // Code from the network is only run when it is the very file the release names.
  if (release.digest.empty()) {
    return SetUpdateFailure(state, "the release gives no SHA-256 digest for its package, so it was not downloaded.");
  }
  fs::path packages = PackagesFolder();
  fs::path unpack = packages / util::Utf8ToWide(safe);
  fs::path zip = packages / util::Utf8ToWide(safe + ".zip");
  fs::path part = packages / util::Utf8ToWide(safe + ".zip.part");
  if (state.stop) return SetUpdateFailure(state, kStopped);
  // Unpacking starts by emptying that folder.
  if (util::IsAtOrBelow(util::ProgramFolder(), unpack)) {
    return SetUpdateFailure(state, "this setup runs from the folder the new version would be unpacked into, so "
                                   "nothing was downloaded; update from the game's launcher instead.");
  }
  util::MakeFolders(packages);
  util::RemoveOne(part);

  util::LogLine("downloading " + release.download_url);
  int32_t curl = Download(state, release.download_url, release.size, part);
  uint64_t bytes = FileBytes(part);
  if (state.stop) {
    util::RemoveOne(part);
    return SetUpdateFailure(state, kStopped);
  }
  if (curl != 0 || bytes < kSmallestPackage || (release.size != 0 && bytes != release.size)) {
    util::RemoveOne(part);
    return SetUpdateFailure(state, util::Format("the download failed (curl %d, %llu of %llu bytes). Check the internet "
                                                "connection, or download the new version from GitHub.",
                                                curl, static_cast<unsigned long long>(bytes),
                                                static_cast<unsigned long long>(release.size)));
  }
  util::RemoveOne(zip);
  if (!MoveFileW(part.c_str(), zip.c_str())) {
    std::string reason = util::ErrorText(GetLastError());
    util::RemoveOne(part);
    return SetUpdateFailure(state, "could not keep the download: " + reason);
  }
  if ("sha256:" + gamecopy::Sha256OfFile(zip) != release.digest) {
    util::RemoveOne(zip);
    return SetUpdateFailure(state, "the download does not match the release's SHA-256 digest, so it was deleted. "
                                   "Download the new version from GitHub.");
  }

  state.status = UpdateStatus::Unpacking;
  state.progress = 1.0f;
  RemoveQuietly(unpack);
  util::MakeFolders(unpack);
  int32_t tar = UnpackArchive(zip, unpack, &state.stop);
  util::RemoveOne(zip);
  fs::path setup = tar == 0 && !state.stop ? FindNewSetup(unpack) : fs::path();
  if (setup.empty()) {
    RemoveQuietly(unpack);
    return SetUpdateFailure(state, state.stop ? std::string(kStopped)
                                              : util::Format("the package could not be unpacked (tar %d)", tar));
  }
  TidyPackages(packages, unpack, package_folder);
  util::LogLine(release.tag_name + " unpacked: " + util::WideToUtf8(setup.wstring()));
  std::lock_guard<std::mutex> lock(state.mutex);
  state.new_setup = setup;
  state.status = UpdateStatus::Ready;
}

void StopUpdate(UpdateState& state) {
  state.stop = true;
  state.JoinWorker();
}

void StartUpdateDownload(UpdateState& state, const fs::path& package_folder) {
  if (state.status != UpdateStatus::Available || state.stop) return;
  state.JoinWorker();
  state.status = UpdateStatus::Downloading;
  state.progress = 0.0f;
  state.worker = std::thread(DownloadAndUnpack, std::ref(state), package_folder);
}

bool LaunchNewSetup(UpdateState& state, const fs::path& game_folder) {
  if (state.status != UpdateStatus::Ready) return false;
  fs::path setup;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    setup = state.new_setup;
  }
  std::wstring parameters = L"--update " + util::Quote(game_folder.wstring());
  std::wstring directory = setup.parent_path().wstring();
  SHELLEXECUTEINFOW info = {};
  info.cbSize = sizeof(info);
  // Our own failure text replaces the shell's error box, which would block the window thread.
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = setup.c_str();
  info.lpParameters = parameters.c_str();
  info.lpDirectory = directory.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (ShellExecuteExW(&info)) {
    util::LogLine("started " + util::WideToUtf8(setup.wstring()) + " --update " + util::WideToUtf8(game_folder.wstring()));
    return true;
  }
  DWORD code = GetLastError();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.error = util::Format("could not start the new setup (error %lu)", static_cast<unsigned long>(code));
  state.status = UpdateStatus::Failed;
  return false;
}

}  // namespace update
