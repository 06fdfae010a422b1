#include "update/release_check.h"

#include <gtest/gtest.h>


#include "update_world.h"

namespace {

struct ReleaseCheckTest : UpdateCase {};

using update::ReleaseInfo;
using update::UpdateStatus;

const std::string kDigest = "sha256:" + std::string(64, 'a');
const std::string kWindowsUrl = "https://github.com/kvrsetup/kvrsetup/releases/download/V2.0/KVRSetup-2.0-Windows-x64.zip";
const std::string kLinuxUrl = "https://github.com/kvrsetup/kvrsetup/releases/download/V2.0/KVRSetup-2.0-Linux-x64.tar.gz";

TEST_F(ReleaseCheckTest, ParseVersionReadsLeadingDottedNumbers) {
  struct Case {
    const char* text;
    std::vector<int32_t> numbers;
  };
  for (const Case& c : std::vector<Case>{{"V1.4.2", {1, 4, 2}},
                                         {"1.4.2-rc1", {1, 4, 2}},
                                         {"1.4.", {1, 4}},
                                         {"1..4", {1}},
                                         {"release-2", {}},
                                         {" vV10.0", {10, 0}},
                                         {"dev", {}},
                                         {"", {}},
                                         {"2147483647.1", {2147483647, 1}},
                                         {"1.00000000000000000002", {1, 2}},
                                         {"2147483648", {}},
                                         {"1.4294967297", {}},
                                         {"v99999999999999999999.1", {}},
                                         {"1.2-rc99999999999", {1, 2}}}) {
    EXPECT_EQ(update::ParseVersion(c.text), c.numbers) << c.text;
  }
}

TEST_F(ReleaseCheckTest, IsNewerVersionComparesNumberByNumber) {
  struct Case {
    const char* latest;
    const char* current;
    bool newer;
  };
  for (const Case& c : std::vector<Case>{{"1.10", "1.9", true},
                                         {"1.9", "1.10", false},
                                         {"1.4", "1.4.0", false},
                                         {"1.4.0", "1.4", false},
                                         {"1.4.1", "1.4", true},
                                         {"V2.0", "2.0.0", false},
                                         {"V2.1", "2.0.9", true},
                                         {"2.0", "dev", false},
                                         {"1.4294967297", "1.2", false},
                                         {"2147483647.0", "2.0", true},
                                         {"nightly", "1.0", false}}) {
    EXPECT_EQ(update::IsNewerVersion(c.latest, c.current), c.newer) << c.latest << " against " << c.current;
  }
}

TEST_F(ReleaseCheckTest, JsonStringFieldReducesEscapes) {
  struct Case {
    std::string json;
    std::string key;
    size_t start;
    std::string value;
  };
  for (const Case& c : std::vector<Case>{{R"({"a":"x\/y"})", "a", 0, "x/y"},
                                         {R"({"a" : "say \"hi\" now"})", "a", 0, "say \"hi\" now"},
                                         {R"({"a":"\u0041\\b"})", "a", 0, "u0041\\b"},
                                         {R"({"a":"cut)", "a", 0, "cut"},
                                         {R"({"a":"one","b":"two","a":"three"})", "a", 2, "three"},
                                         {R"({"b":"two"})", "a", 0, ""},
                                         {R"({"a":"x"})", "a", 100, ""},
                                         {R"({"a")", "a", 0, ""}}) {
    EXPECT_EQ(update::JsonStringField(c.json, c.key, c.start), c.value) << c.json;
  }
  size_t found_at = 0;
  EXPECT_EQ(update::JsonStringField(R"({"x":1,"a":"v"})", "a", 0, &found_at), "v");
  EXPECT_EQ(found_at, 7u);
}

TEST_F(ReleaseCheckTest, WindowsPackageIsFoundWhicheverAssetComesFirst) {
  AnswerAsset windows{"KVRSetup-2.0-Windows-x64.zip", 250000, kDigest, kWindowsUrl};
  AnswerAsset linux{"KVRSetup-2.0-Linux-x64.tar.gz", 111, "sha256:" + std::string(64, 'b'), kLinuxUrl};
  for (const auto& assets : {std::vector<AnswerAsset>{windows, linux}, std::vector<AnswerAsset>{linux, windows}}) {
    ReleaseInfo info = update::ReadReleaseAnswer(ReleaseAnswer("V2.0", assets), false);
    EXPECT_TRUE(info.ok);
    EXPECT_EQ(info.tag_name, "V2.0");
    EXPECT_EQ(info.download_url, kWindowsUrl);
    EXPECT_EQ(info.size, 250000u);
    EXPECT_EQ(info.digest, kDigest);
  }
}

TEST_F(ReleaseCheckTest, FirstOfSeveralPackagesWins) {
  std::string second = "https://github.com/kvrsetup/kvrsetup/releases/download/V2.0/Other-Windows-x64.zip";
  ReleaseInfo info = update::ReadReleaseAnswer(
      ReleaseAnswer("V2.0", {{"a", 200000, kDigest, kWindowsUrl}, {"b", 300000, kDigest, second}}), false);
  EXPECT_TRUE(info.ok);
  EXPECT_EQ(info.download_url, kWindowsUrl);
  EXPECT_EQ(info.size, 200000u);
}

TEST_F(ReleaseCheckTest, DigestIsTheAssetsOwn) {
  std::string upper = "SHA256:" + std::string(64, 'C');
  struct Case {
    std::vector<AnswerAsset> assets;
    std::string digest;
  };
  for (const Case& c : std::vector<Case>{
           {{{"l", 1, kDigest, kLinuxUrl}, {"w", 200000, "", kWindowsUrl}}, ""},  // not the previous asset's
           {{{"w", 200000, upper, kWindowsUrl}}, "sha256:" + std::string(64, 'c')},
           {{{"w", 200000, "sha256:" + std::string(63, 'a'), kWindowsUrl}}, ""},
           {{{"w", 200000, "sha1:" + std::string(40, 'a'), kWindowsUrl}}, ""},
           {{{"w", 200000, "sha256:" + std::string(63, 'a') + "g", kWindowsUrl}}, ""}}) {
    ReleaseInfo info = update::ReadReleaseAnswer(ReleaseAnswer("V2.0", c.assets), false);
    EXPECT_TRUE(info.ok);
    EXPECT_EQ(info.digest, c.digest) << c.assets.back().digest;
  }
}

TEST_F(ReleaseCheckTest, UnusableAddressesAreRefused) {
  std::string base = "https://github.com/k/k/releases/download/V2.0/";
  struct Case {
    std::string url;
    bool local_allowed;
    bool ok;
  };
  for (const Case& c : std::vector<Case>{{"http://github.com/k/k/KVRSetup-2.0-Windows-x64.zip", false, false},
                                         {"file:///C:/p/KVRSetup-2.0-Windows-x64.zip", false, false},
                                         {"file:///C:/p/KVRSetup-2.0-Windows-x64.zip", true, true},
                                         {base + "x -o C:\\evil.exe -Windows-x64.zip", false, false},
                                         {base + "x\\\"-o\\\"-Windows-x64.zip", false, false},
                                         {base + "x\\\t-Windows-x64.zip", false, false},
                                         {base + "x\x01-Windows-x64.zip", false, false},
                                         {"-Windows-x64.zip", false, false},
                                         {base + "KVRSetup-2.0-Windows-x64.ZIP", false, false},
                                         {base + "KVRSetup-2.0-Windows-x64.zip", false, true}}) {
    ReleaseInfo info = update::ReadReleaseAnswer(ReleaseAnswer("V2.0", {{"w", 200000, kDigest, c.url}}), c.local_allowed);
    EXPECT_EQ(info.ok, c.ok) << c.url;
  }
  // A tag with no file name left in it gives no package to keep.
  for (const char* tag : {"", "_._", "..", ".", "/.\\."}) {
    EXPECT_FALSE(update::ReadReleaseAnswer(ReleaseAnswer(tag, {{"w", 200000, kDigest, kWindowsUrl}}), false).ok) << tag;
  }
  EXPECT_FALSE(update::ReadReleaseAnswer("{\"tag_name\":\"V2.0\",\"assets\":[{\"size\":5,\"browser_d", false).ok);
}

TEST_F(ReleaseCheckTest, CurlAsksGitHubWithTheFixedArguments) {
  UpdateWorld world;
  std::filesystem::path answer = world.temp.path / L"answer.json";
  ASSERT_TRUE(util::WriteFileText(answer, ReleaseAnswer("V2.0", {{"w", 123456, kDigest, kWindowsUrl}})));
  world.Route(kLatestUrl, "file " + util::WideToUtf8(answer.wstring()));
  std::string error;
  ReleaseInfo info = update::CheckLatestRelease(error);
  EXPECT_EQ(error, "");
  EXPECT_TRUE(info.ok);
  EXPECT_EQ(info.size, 123456u);
  std::filesystem::path latest = world.packages / L"latest.json";
  EXPECT_TRUE(std::filesystem::exists(latest));
  std::string expected = "-L -f -s --proto-redir =https --globoff --max-time 20 -A KorvathEldrunePC-launcher -H \"Accept: application/vnd.github+json\" -o \"" +
                         util::WideToUtf8(latest.wstring()) + "\" " + kLatestUrl;
  EXPECT_NE(world.CurlLog().find(expected), std::string::npos) << world.CurlLog();
  EXPECT_EQ(world.CurlLines().size(), 1u);
}

TEST_F(ReleaseCheckTest, ARedirectOffHttpsGetsNoAnswer) {
  UpdateWorld world;
  std::filesystem::path answer = world.temp.path / L"answer.json";
  ASSERT_TRUE(util::WriteFileText(answer, ReleaseAnswer("V2.0", {{"w", 123456, kDigest, kWindowsUrl}})));
  world.Route(kLatestUrl, "redirect http://api.github.com/plain");
  world.Route("http://api.github.com/plain", "file " + util::WideToUtf8(answer.wstring()));
  std::string error;
  EXPECT_FALSE(update::CheckLatestRelease(error).ok);
  EXPECT_EQ(error, "no answer from GitHub (curl 1)");

  world.routes.clear();
  world.Route(kLatestUrl, "redirect https://api.github.com/moved");
  world.Route("https://api.github.com/moved", "file " + util::WideToUtf8(answer.wstring()));
  EXPECT_TRUE(update::CheckLatestRelease(error).ok) << error;
}

TEST_F(ReleaseCheckTest, LocalAnswerFileNeedsNoCurl) {
  UpdateWorld world;
  std::filesystem::path answer = world.temp.path / L"answer.json";
  ASSERT_TRUE(util::WriteFileText(
      answer, ReleaseAnswer("V3.0", {{"w", 0, kDigest, "file:///C:/releases/KVRSetup-3.0-Windows-x64.zip"}})));
  ScopedEnv api{L"KVR_UPDATE_API", answer.wstring()};
  std::string error;
  ReleaseInfo info = update::CheckLatestRelease(error);
  EXPECT_TRUE(info.ok) << error;
  EXPECT_EQ(info.download_url, "file:///C:/releases/KVRSetup-3.0-Windows-x64.zip");
  EXPECT_FALSE(std::filesystem::exists(world.curl_log));
}

TEST_F(ReleaseCheckTest, CheckFailuresHaveTheirTexts) {
  UpdateWorld world;
  struct Case {
    const char* action;
    const char* error;
  };
  for (const Case& c : std::vector<Case>{{"unresolvable", "no answer from GitHub (curl 6)"},
                                         {"status 404", "no answer from GitHub (curl 22)"},
                                         {"timeout", "no answer from GitHub (curl 28)"}}) {
    world.routes.clear();
    world.Route(kLatestUrl, c.action);
    std::string error;
    EXPECT_FALSE(update::CheckLatestRelease(error).ok);
    EXPECT_EQ(error, c.error);
  }
  std::filesystem::path answer = world.temp.path / L"answer.json";
  ASSERT_TRUE(util::WriteFileText(answer, ReleaseAnswer("V2.0", {{"w", 1, kDigest, kLinuxUrl}})));
  world.routes.clear();
  world.Route(kLatestUrl, "file " + util::WideToUtf8(answer.wstring()));
  std::string error;
  EXPECT_FALSE(update::CheckLatestRelease(error).ok);
  EXPECT_EQ(error, "GitHub's answer has no Windows package");

  ASSERT_TRUE(std::filesystem::remove(util::SystemToolPath(L"curl.exe")));
  EXPECT_FALSE(update::CheckLatestRelease(error).ok);
  EXPECT_EQ(error, "curl.exe is missing");
}

UpdateStatus WaitWhileChecking(update::UpdateState& state) {
  state.JoinWorker();
  return state.status;
}

TEST_F(ReleaseCheckTest, CheckWorkerSetsTheStatus) {
  UpdateWorld world;
  std::filesystem::path answer = world.temp.path / L"answer.json";
  ASSERT_TRUE(util::WriteFileText(answer, ReleaseAnswer("V2.0", {{"w", 200000, kDigest, kWindowsUrl}})));
  world.Route(kLatestUrl, "file " + util::WideToUtf8(answer.wstring()));
  struct Case {
    const char* current;
    UpdateStatus status;
    const char* line;
  };
  for (const Case& c : std::vector<Case>{{"2.0.0", UpdateStatus::UpToDate, "latest release V2.0, this is 2.0.0: up to date"},
                                         {"1.9", UpdateStatus::Available, "latest release V2.0, this is 1.9: update available"}}) {
    update::UpdateState state;
    update::StartUpdateCheck(state, c.current);
    EXPECT_EQ(WaitWhileChecking(state), c.status) << c.current;
    EXPECT_NE(world.SetupLog().find(c.line), std::string::npos) << world.SetupLog();
    EXPECT_EQ(state.release.download_url, kWindowsUrl);
  }
  update::UpdateState forced;
  ScopedEnv current{L"KVR_UPDATE_CURRENT", L"1.0"};
  update::StartUpdateCheck(forced, "2.0");
  EXPECT_EQ(WaitWhileChecking(forced), UpdateStatus::Available);

  world.routes.clear();
  world.Route(kLatestUrl, "unresolvable");
  update::StartUpdateCheck(forced, "2.0");  // from Available: nothing happens
  EXPECT_EQ(WaitWhileChecking(forced), UpdateStatus::Available);
  forced.status = UpdateStatus::UpToDate;
  update::StartUpdateCheck(forced, "2.0");
  EXPECT_EQ(WaitWhileChecking(forced), UpdateStatus::Failed);
  EXPECT_EQ(forced.error, "no answer from GitHub (curl 6)");
  EXPECT_NE(world.SetupLog().find("update check: no answer from GitHub (curl 6)"), std::string::npos);
}

TEST_F(ReleaseCheckTest, NoCheckWithoutAVersion) {
  UpdateWorld world;
  update::UpdateState state;
  update::StartUpdateCheck(state, "dev");
  EXPECT_EQ(state.status, UpdateStatus::Idle);
  EXPECT_FALSE(state.worker.joinable());
  EXPECT_NE(world.SetupLog().find("no update check (version dev)"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(world.curl_log));
}

}  // namespace
