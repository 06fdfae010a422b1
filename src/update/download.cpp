#include "update/download.h"

#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cctype>

#include "gamecopy/sha1.h"
#include "util/curl_options.h"
#include "util/files.h"
#include "util/log.h"
#include "util/process.h"
#include "util/text.h"

namespace update {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kSmallestPackage = 100000;

std::string SystemMessage(DWORD code) {
  wchar_t* buffer = nullptr;
  DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text(buffer ? buffer : L"", length);
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
  return text.empty() ? util::Format("error %lu", static_cast<unsigned long>(code)) : util::WideToUtf8(text);
}

uint64_t FileBytes(const fs::path& path) {
  std::error_code error;
  uint64_t bytes = fs::file_size(path, error);
  return error ? 0 : bytes;
}

// A child that has just ended (tar, which ran inside the folder) may hold on to the folder for a
// moment, so a refused removal is tried again briefly.
void RemoveQuietly(const fs::path& path) {
  std::error_code error;
  for (int attempt = 0; attempt < 20; ++attempt) {
    fs::remove_all(path, error);
    if (!error) return;
    Sleep(50);
  }
}

// Runs curl into `part`, turning its growth into progress. Returns curl's result.
int32_t Download(UpdateState& state, const std::string& url, uint64_t expected, const fs::path& part) {
  auto poll = [&] {
    if (expected == 0) return;
    std::error_code error;
    if (!fs::exists(part, error)) return;
    state.progress = std::min(static_cast<float>(static_cast<double>(FileBytes(part)) / expected), 0.99f);
  };
  return util::RunSystemTool(L"curl.exe",
                             L"-L -f -s " + std::wstring(util::kCurlStrictOptions) +
                                 L" --retry 2 -A KorvathEldrunePC-launcher -o " + util::Quote(part.wstring()) + L" " +
                                 util::Utf8ToWide(url),
                             {}, poll);
}

}  // namespace

std::string SafeName(const std::string& tag_name) {
  std::string name;
  for (char c : tag_name) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x80 && (std::isalnum(u) || c == '-' || c == '.')) name += c;
  }
  return name;
}

fs::path FindNewSetup(const fs::path& folder) {
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code status_error;
    if (!it->is_regular_file(status_error)) continue;
    if (util::AsciiLower(util::WideToUtf8(it->path().filename().wstring())) != "kvrsetup.exe") continue;
    fs::path translator = it->path().parent_path() / L"sdk" / L"bin" / L"orboglue.exe";
    return fs::exists(translator, status_error) ? it->path() : fs::path();
  }
  return {};
}

void TidyPackages(const fs::path& packages, const fs::path& keep, const fs::path& package_folder) {
  std::error_code error;
  for (fs::directory_iterator it(packages, error), end; !error && it != end; it.increment(error)) {
    std::error_code entry_error;
    if (!it->is_directory(entry_error) || entry_error) continue;
    if (fs::equivalent(it->path(), keep, entry_error)) continue;
    if (!package_folder.empty()) {
      fs::path inside = fs::relative(package_folder, it->path(), entry_error);
      if (!entry_error && !inside.empty() && inside.wstring().rfind(L"..", 0) != 0) continue;
    }
    RemoveQuietly(it->path());
  }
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
  std::error_code ignored;
  fs::create_directories(packages, ignored);
  fs::remove(part, ignored);

  util::LogLine("downloading " + release.download_url);
  int32_t curl = Download(state, release.download_url, release.size, part);
  uint64_t bytes = FileBytes(part);
  if (curl != 0 || bytes < kSmallestPackage || (release.size != 0 && bytes != release.size)) {
    fs::remove(part, ignored);
    return SetUpdateFailure(state, util::Format("the download failed (curl %d, %llu of %llu bytes). Check the internet "
                                                "connection, or download the new version from GitHub.",
                                                curl, static_cast<unsigned long long>(bytes),
                                                static_cast<unsigned long long>(release.size)));
  }
  fs::remove(zip, ignored);
  if (!MoveFileW(part.c_str(), zip.c_str())) {
    std::string reason = SystemMessage(GetLastError());
    fs::remove(part, ignored);
    return SetUpdateFailure(state, "could not keep the download: " + reason);
  }
  if ("sha256:" + gamecopy::Sha256OfFile(zip) != release.digest) {
    fs::remove(zip, ignored);
    return SetUpdateFailure(state, "the download does not match the release's SHA-256 digest, so it was deleted. "
                                   "Download the new version from GitHub.");
  }

  state.status = UpdateStatus::Unpacking;
  state.progress = 1.0f;
  RemoveQuietly(unpack);
  fs::create_directories(unpack, ignored);
  int32_t tar = util::RunSystemTool(L"tar.exe", L"-xf " + util::Quote(zip.wstring()), unpack);
  fs::remove(zip, ignored);
  fs::path setup = tar == 0 ? FindNewSetup(unpack) : fs::path();
  if (setup.empty()) {
    RemoveQuietly(unpack);
    return SetUpdateFailure(state, util::Format("the package could not be unpacked (tar %d)", tar));
  }
  TidyPackages(packages, unpack, package_folder);
  util::LogLine(release.tag_name + " unpacked: " + util::WideToUtf8(setup.wstring()));
  std::lock_guard<std::mutex> lock(state.mutex);
  state.new_setup = setup;
  state.status = UpdateStatus::Ready;
}

void StartUpdateDownload(UpdateState& state, const fs::path& package_folder) {
  if (state.status != UpdateStatus::Available) return;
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
