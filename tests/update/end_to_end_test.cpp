#include <gtest/gtest.h>

#include "install/manifest.h"
#include "kvr_version.h"
#include "update/download.h"
#include "update/release_check.h"
#include "update_world.h"

namespace {

struct EndToEndTest : UpdateCase {};

namespace fs = std::filesystem;
using update::UpdateStatus;

// Made by scripts/package before this program runs (the update_release test).
fs::path ReleasePackage() {
  return util::ProgramFolder().parent_path() / L"update_release" /
         (L"KVRSetup-" + util::Utf8ToWide(KVR_VERSION_TEXT) + L"-Windows-x64.zip");
}

TEST_F(EndToEndTest, OlderInstallUpdatesToThePackagedRelease) {
  fs::path zip = ReleasePackage();
  ASSERT_TRUE(fs::exists(zip)) << "run through ctest, which makes " << zip.string();
  UpdateWorld world;
  install::InstallManifest installed;
  installed.folder = world.temp.path / L"Korvath Eldrune";
  installed.package = world.packages / L"V0.0.9" / L"KVRSetup-0.0.9";
  installed.version = "0.0.9";
  ASSERT_TRUE(install::WriteInstallManifest(installed));
  fs::create_directories(installed.package / L"sdk");

  std::string tag = std::string("V") + KVR_VERSION_TEXT;
  std::string url = "https://github.com/kvrsetup/kvrsetup/releases/download/" + tag + "/" + zip.filename().string();
  fs::path answer = world.temp.path / L"latest.json";
  // The digest scripts/package printed: the updater refuses the package unless it is the zip's.
  std::string digest = util::ReadFileText(zip.parent_path() / L"digest.txt");
  ASSERT_TRUE(util::WriteFileText(answer, ReleaseAnswer(tag, {{zip.filename().string(), fs::file_size(zip), digest, url}})));
  world.Route(kLatestUrl, "file " + util::WideToUtf8(answer.wstring()));
  world.Route(url, "file " + util::WideToUtf8(zip.wstring()));

  std::optional<install::InstallManifest> manifest = install::ReadInstallManifest(installed.folder);
  ASSERT_TRUE(manifest);
  update::UpdateState state;
  update::StartUpdateCheck(state, manifest->version);
  state.JoinWorker();
  ASSERT_EQ(state.status, UpdateStatus::Available) << state.error;
  update::StartUpdateDownload(state, manifest->package);
  state.JoinWorker();
  ASSERT_EQ(state.status, UpdateStatus::Ready) << state.error;
  EXPECT_TRUE(fs::exists(installed.package / L"sdk"));

  fs::path record = world.temp.path / L"started.txt";
  ScopedEnv record_env{L"KVRTB_KVR_RECORD", record.wstring()};
  ScopedEnv exit_env{L"KVRTB_KVR_EXIT_MS", L"200"};
  ASSERT_TRUE(update::LaunchNewSetup(state, manifest->folder));
  std::string started = WaitForRecord(record);
  EXPECT_NE(started.find("--update \"" + util::WideToUtf8(installed.folder.wstring()) + "\""), std::string::npos)
      << started;
  EXPECT_NE(started.find("folder " + util::WideToUtf8((world.packages / util::Utf8ToWide(tag)).wstring())),
            std::string::npos)
      << started;
}

}  // namespace
