#pragma once

// A simulated PC for the updater tests: the testbed's curl and tar in the system folder, a routes
// file for curl, a fresh packages folder and helpers that write GitHub-like release answers.

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <string>
#include <vector>

#include "kvr_repository.h"
#include "lib/system_curl.h"
#include "lib/system_folder.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "support/wine_host.h"
#include "update/update_state.h"
#include "util/env.h"
#include "util/files.h"
#include "util/log.h"
#include "util/process.h"
#include "util/text.h"

inline constexpr char kLatestUrl[] = "https://api.github.com/repos/" KVR_REPOSITORY_TEXT "/releases/latest";

// One asset of a release answer; an empty digest writes "digest":null as GitHub does for old assets.
struct AnswerAsset {
  std::string name;
  uint64_t size = 0;
  std::string digest;
  std::string url;
};

// A release answer in the field order of GitHub's own.
inline std::string ReleaseAnswer(const std::string& tag, const std::vector<AnswerAsset>& assets) {
  std::string json = "{\"url\":\"https://api.github.com/repos/kvrsetup/kvrsetup/releases/7\",\"id\":7,"
                     "\"author\":{\"login\":\"kvr\",\"id\":2,\"type\":\"User\"},\"node_id\":\"RE_7\",\"tag_name\":\"" +
                     tag + "\",\"target_commitish\":\"main\",\"name\":\"" + tag +
                     "\",\"draft\":false,\"prerelease\":false,\"assets\":[";
  for (size_t i = 0; i < assets.size(); ++i) {
    const AnswerAsset& a = assets[i];
    json += std::string(i ? "," : "") + "{\"url\":\"https://api.github.com/repos/kvrsetup/kvrsetup/releases/assets/" +
            std::to_string(i) + "\",\"id\":" + std::to_string(i) + ",\"name\":\"" + a.name +
            "\",\"label\":\"\",\"uploader\":{\"login\":\"kvr\"},\"content_type\":\"application/zip\","
            "\"state\":\"uploaded\",\"size\":" + std::to_string(a.size) + ",\"digest\":" +
            (a.digest.empty() ? std::string("null") : "\"" + a.digest + "\"") +
            ",\"download_count\":3,\"created_at\":\"2026-01-01T00:00:00Z\",\"browser_download_url\":\"" + a.url +
            "\"}";
  }
  return json + "],\"tarball_url\":\"https://api.github.com/t\",\"zipball_url\":\"https://api.github.com/z\","
                "\"body\":\"notes\"}";
}

// The folder the setup's per-user files go to for this test program, set before anything asks.
inline const bool kUpdateSandboxed = [] {
  std::filesystem::path sandbox = std::filesystem::temp_directory_path() / L"kvr_tests" /
                                  (L"update_sandbox_" + std::to_wstring(GetCurrentProcessId()));
  return SetEnvironmentVariableW(L"KVR_SETUP_SANDBOX", sandbox.c_str()) != 0;
}();

// The updater takes curl and tar from the system folder, so its cases put the stand-ins there. That
// folder is the test prefix's only under Wine: on Windows every case of the program skips, each
// listed as skipped with the reason.
struct UpdateCase : ::testing::Test {
  void SetUp() override { SKIP_UNLESS_WINE(testbed::kSystemFolderIsWindows); }
};

inline std::string InstallTar() {
  if (!UnderWine()) return std::string("tar.exe stays Windows' own: ") + testbed::kSystemFolderIsWindows;
  std::error_code error;
  std::filesystem::copy_file(util::ProgramFolder() / L"testbed" / L"tar.exe", util::SystemToolPath(L"tar.exe"),
                             std::filesystem::copy_options::overwrite_existing, error);
  return error ? "cannot install tar.exe" : "";
}

struct UpdateWorld {
  UpdateWorld() {
    EXPECT_TRUE(kUpdateSandboxed);
    EXPECT_EQ(testbed::InstallCurl(), "");
    EXPECT_EQ(InstallTar(), "");
    // The previous case's tar ran inside the packages folder; Wine may hold the folder a moment
    // after the child ended, and a leftover would be mistaken for this case's result.
    for (int attempt = 0; attempt < 40 && std::filesystem::exists(packages); ++attempt) {
      std::error_code ignored;
      std::filesystem::remove_all(packages, ignored);
      if (std::filesystem::exists(packages)) Sleep(50);
    }
    EXPECT_FALSE(std::filesystem::exists(packages)) << "the previous case's packages folder stays";
    util::SetLogFile(log_file);
  }
  // Whatever a case made curl do, no run may follow a redirect off https or read patterns in an address.
  ~UpdateWorld() {
    util::SetLogFile({});
    for (const std::string& line : CurlLines()) {
      EXPECT_NE(line.find(" --proto-redir =https "), std::string::npos) << line;
      EXPECT_NE(line.find(" --globoff "), std::string::npos) << line;
    }
  }

  void Route(const std::string& url, const std::string& action) {
    routes += url + " " + action + "\n";
    EXPECT_TRUE(util::WriteFileText(routes_file, routes));
  }
  std::string CurlLog() const { return util::ReadFileText(curl_log); }
  std::vector<std::string> CurlLines() const {
    std::vector<std::string> lines;
    std::string log = CurlLog();
    for (size_t start = 0, end; (end = log.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(log.substr(start, end - start));
    }
    return lines;
  }
  std::string SetupLog() const { return util::ReadFileText(log_file); }
  std::string TarLog() const { return util::ReadFileText(tar_log); }

  TempFolder temp;
  std::filesystem::path packages = update::PackagesFolder();
  std::filesystem::path routes_file = temp.path / L"routes.txt";
  std::filesystem::path curl_log = temp.path / L"curl.log";
  std::filesystem::path log_file = temp.path / L"setup.log";
  std::filesystem::path tar_log = temp.path / L"tar.log";
  std::string routes;
  ScopedEnv routes_env{L"KVRTB_CURL_ROUTES", routes_file.wstring()};
  ScopedEnv log_env{L"KVRTB_CURL_LOG", curl_log.wstring()};
  ScopedEnv tar_env{L"KVRTB_TAR_LOG", tar_log.wstring()};
  ScopedEnv api{L"KVR_UPDATE_API", L""};
  ScopedEnv current{L"KVR_UPDATE_CURRENT", L""};
};

// The record of the testbed's game program, once it has ended (it stands in for a started setup).
inline std::string WaitForRecord(const std::filesystem::path& record) {
  std::string text;
  for (int i = 0; i < 150 && text.find("\nexit") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    text = util::ReadFileText(record);
  }
  return text;
}
