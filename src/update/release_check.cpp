#include "update/release_check.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>

#include "install/names.h"
#include "update/download.h"
#include "util/curl_options.h"
#include "util/env.h"
#include "util/files.h"
#include "util/log.h"
#include "util/process.h"
#include "util/text.h"

namespace update {
namespace {

constexpr char kPackageSuffix[] = "-Windows-x64.zip";
constexpr char kNoPackage[] = "GitHub's answer has no Windows package";

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

bool IsPackageAddress(const std::string& url) {
  size_t suffix = sizeof(kPackageSuffix) - 1;
  return url.size() > suffix && url.compare(url.size() - suffix, suffix, kPackageSuffix) == 0;
}

// The address goes onto curl's command line unquoted, so anything that could end it or open
// another option makes the answer unusable.
bool IsSafeAddress(const std::string& url, bool local_allowed) {
  if (!StartsWith(url, "https://") && !(local_allowed && StartsWith(url, "file:///"))) return false;
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7F || c == '"') return false;
  }
  return true;
}

// The unsigned number after the first ":" that follows `key_at`.
uint64_t NumberAfterKey(const std::string& json, size_t key_at) {
  size_t colon = json.find(':', key_at);
  if (colon == std::string::npos) return 0;
  return std::strtoull(json.c_str() + colon + 1, nullptr, 10);
}

// "sha256:" and 64 hex digits, lowered; empty for anything else.
std::string NormalDigest(const std::string& value) {
  std::string digest = util::AsciiLower(value);
  if (digest.size() != 71 || !StartsWith(digest, "sha256:")) return {};
  for (size_t i = 7; i < digest.size(); ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(digest[i]))) return {};
  }
  return digest;
}

// The asset's "digest" lies between the previous asset's address key and its own; one found
// before `after` belongs to another asset.
std::string AssetDigest(const std::string& json, size_t key_at, size_t after) {
  size_t digest_at = json.rfind("\"digest\"", key_at);
  if (digest_at == std::string::npos || (after != std::string::npos && digest_at <= after)) return {};
  return NormalDigest(JsonStringField(json, "digest", digest_at));
}

void StoreOutcome(UpdateState& state, const ReleaseInfo& info, const std::string& error, UpdateStatus status) {
  std::lock_guard<std::mutex> lock(state.mutex);
  if (info.ok) {
    state.release = info;
  } else {
    state.error = error;
  }
  state.status = status;
}

void RunCheck(UpdateState& state, std::string current) {
  std::string error;
  ReleaseInfo info = CheckLatestRelease(error, &state.stop);
  if (!info.ok) {
    util::LogLine("update check: " + error);
    StoreOutcome(state, info, error, UpdateStatus::Failed);
    return;
  }
  bool newer = IsNewerVersion(info.tag_name, current);
  util::LogLine("latest release " + info.tag_name + ", this is " + current + ": " +
                (newer ? "update available" : "up to date"));
  StoreOutcome(state, info, error, newer ? UpdateStatus::Available : UpdateStatus::UpToDate);
}

}  // namespace

std::filesystem::path PackagesFolder() {
  return util::DataFolder() / L"packages";
}

std::string JsonStringField(const std::string& json, const std::string& key, size_t start, size_t* found_at) {
  size_t p = json.find("\"" + key + "\"", start);
  if (p == std::string::npos) return {};
  size_t colon = json.find(':', p);
  if (colon == std::string::npos) return {};
  size_t quote = json.find('"', colon);
  if (quote == std::string::npos) return {};
  std::string value;
  for (size_t i = quote + 1; i < json.size() && json[i] != '"'; ++i) {
    if (json[i] == '\\') {
      if (++i == json.size()) break;
    }
    value += json[i];
  }
  if (found_at) *found_at = p;
  return value;
}

std::vector<int32_t> ParseVersion(const std::string& text) {
  std::vector<int32_t> numbers;
  size_t i = text.find_first_not_of(" vV");
  if (i == std::string::npos) return numbers;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
    int32_t number = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
      int32_t digit = text[i] - '0';
      // A tag comes from the network: a number that does not fit makes it no version at all.
      if (number > (INT32_MAX - digit) / 10) return {};
      number = number * 10 + digit;
    }
    numbers.push_back(number);
    if (i + 1 >= text.size() || text[i] != '.') break;
    ++i;
  }
  return numbers;
}

bool IsNewerVersion(const std::string& latest, const std::string& current) {
  std::vector<int32_t> a = ParseVersion(latest);
  std::vector<int32_t> b = ParseVersion(current);
  if (a.empty() || b.empty()) return false;
  for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    int32_t x = i < a.size() ? a[i] : 0;
    int32_t y = i < b.size() ? b[i] : 0;
    if (x != y) return x > y;
  }
  return false;
}

ReleaseInfo ReadReleaseAnswer(const std::string& answer, bool local_allowed) {
  ReleaseInfo info;
  std::string tag = JsonStringField(answer, "tag_name", 0);
  size_t previous = std::string::npos;
  for (size_t start = 0;;) {
    size_t key_at = 0;
    std::string url = JsonStringField(answer, "browser_download_url", start, &key_at);
    if (url.empty()) break;
    if (IsPackageAddress(url)) {
      info.download_url = url;
      size_t size_at = answer.rfind("\"size\"", key_at);
      if (size_at != std::string::npos) info.size = NumberAfterKey(answer, size_at);
      info.digest = AssetDigest(answer, key_at, previous);
      break;
    }
    previous = key_at;
    start = key_at + 1;
  }
  // A tag that reduces to no file name (nothing, or dots only) has no package we could keep.
  info.ok = !SafeName(tag).empty() && IsSafeAddress(info.download_url, local_allowed);
  if (info.ok) info.tag_name = tag;
  return info;
}

ReleaseInfo CheckLatestRelease(std::string& error, std::atomic<bool>* stop) {
  std::wstring api = util::GetEnv(L"KVR_UPDATE_API");
  std::string answer;
  if (!api.empty() && GetFileAttributesW(api.c_str()) != INVALID_FILE_ATTRIBUTES) {
    answer = util::ReadFileText(api);
  } else {
    std::error_code ignored;
    std::filesystem::create_directories(PackagesFolder(), ignored);
    std::filesystem::path latest = PackagesFolder() / L"latest.json";
    std::filesystem::remove(latest, ignored);
    std::wstring url = !api.empty() ? api
                                    : std::wstring(L"https://api.github.com/repos/") + install::kRepository +
                                          L"/releases/latest";
    int32_t code = util::RunSystemTool(
        L"curl.exe", L"-L -f -s " + std::wstring(util::kCurlStrictOptions) +
                         L" --max-time 20 -A KorvathEldrunePC-launcher -H " +
                         util::Quote(L"Accept: application/vnd.github+json") + L" -o " +
                         util::Quote(latest.wstring()) + L" " + url,
        {}, {}, stop);
    if (code != 0) {
      error = code == -1 ? "curl.exe is missing" : util::Format("no answer from GitHub (curl %d)", code);
      return {};
    }
    answer = util::ReadFileText(latest);
  }
  ReleaseInfo info = ReadReleaseAnswer(answer, !api.empty());
  if (!info.ok) error = kNoPackage;
  return info;
}

void StartUpdateCheck(UpdateState& state, const std::string& current_version) {
  UpdateStatus status = state.status;
  if (status != UpdateStatus::Idle && status != UpdateStatus::UpToDate && status != UpdateStatus::Failed) return;
  if (state.stop) return;
  std::wstring forced = util::GetEnv(L"KVR_UPDATE_CURRENT");
  std::string current = forced.empty() ? current_version : util::WideToUtf8(forced);
  if (ParseVersion(current).empty()) {
    util::LogLine("no update check (version " + current + ")");
    return;
  }
  state.JoinWorker();
  state.status = UpdateStatus::Checking;
  state.worker = std::thread(RunCheck, std::ref(state), current);
}

}  // namespace update
