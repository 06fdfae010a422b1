// What the window decides before it opens, from its environment switches and the installed game.
#include <windows.h>

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <vector>

#include "install/manifest.h"
#include "lib/world.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "util/env.h"
#include "util/files.h"
#include "util/log.h"
#include "util/text.h"
#include "wizard/installed_page.h"
#include "wizard/startup.h"

namespace {

namespace fs = std::filesystem;

// A world without copies or tools whose variables are set in this process while the case runs.
struct SwitchWorld {
  SwitchWorld() {
    testbed::WorldOptions options;
    options.package.version = "2.3.4";
    world = testbed::BuildWorld(options, temp.path / L"pc");
    EXPECT_EQ(world.error, "");
    for (const auto& [name, value] : world.environment) Set(name, value);
    Set(L"KVR_SETUP_NO_SCAN", L"1");
  }
  ~SwitchWorld() {
    wizard::StopThreads(app);
    util::SetLogFile({});
  }
  void Set(const std::wstring& name, const std::wstring& value) {
    names.push_back(name);
    variables.push_back(std::make_unique<ScopedEnv>(names.back().c_str(), value));
  }
  // An installed game in `folder`: setup.ini and nothing else.
  void Install(const fs::path& folder) {
    install::InstallManifest manifest;
    manifest.folder = folder;
    manifest.version = "1.0.0";
    ASSERT_TRUE(install::WriteInstallManifest(manifest));
  }

  TempFolder temp;
  testbed::World world;
  std::deque<std::wstring> names;  // ScopedEnv keeps a pointer to its name
  std::vector<std::unique_ptr<ScopedEnv>> variables;
  wizard::App app;
};

TEST(PrepareAppTest, FreshSetupTakesItsFoldersAndGivenCopyFromTheSwitches) {
  SwitchWorld pc;
  fs::path given = pc.temp.path / L"given.iso";
  pc.Set(L"KVR_SETUP_GAME", given.wstring());
  pc.Set(L"KVR_SETUP_AUTO", L"1");
  wizard::PrepareApp(pc.app, {});
  EXPECT_EQ(pc.app.page, wizard::Page::Setup);
  EXPECT_FALSE(pc.app.installed);
  EXPECT_TRUE(pc.app.auto_mode);
  EXPECT_EQ(pc.app.version, "2.3.4") << "the package names the version";
  EXPECT_EQ(std::string(pc.app.install_text), util::WideToUtf8(pc.world.install.wstring()));
  EXPECT_EQ(pc.app.work_folder, pc.world.work);
  ASSERT_EQ(pc.app.copies.size(), 1u) << "identified at once, without a scan";
  EXPECT_EQ(pc.app.copies[0].path, given);
  EXPECT_FALSE(pc.app.scanning);
  std::string log = util::ReadFileText(util::DataFolder() / L"setup.log");
  EXPECT_NE(log.find("---- KVR Setup 2.3.4: "), std::string::npos) << log;
}

TEST(PrepareAppTest, InstalledGameOpensTheInstalledPageAndLogsIntoIt) {
  SwitchWorld pc;
  pc.Install(pc.world.install);
  wizard::PrepareApp(pc.app, {});
  EXPECT_EQ(pc.app.page, wizard::Page::Installed);
  EXPECT_TRUE(pc.app.installed);
  EXPECT_EQ(pc.app.manifest.version, "1.0.0");
  std::string log = util::ReadFileText(pc.world.install / L"UserData" / L"logs" / L"setup.log");
  EXPECT_NE(log.find("---- KVR Setup"), std::string::npos);
}

// "Update now" started a setup that cannot rebuild the game: the player is told, and so is the log.
TEST(PrepareAppTest, AnUpdateWhosePackageIsGoneStaysAndSaysWhy) {
  SwitchWorld pc;
  pc.Install(pc.world.install);
  pc.Set(L"KVR_SETUP_SDK", (pc.temp.path / L"gone" / L"sdk").wstring());
  cli::Args args;
  args.items = {"--update", util::WideToUtf8(pc.world.install.wstring())};
  wizard::PrepareApp(pc.app, args);
  EXPECT_EQ(pc.app.page, wizard::Page::Installed);
  EXPECT_FALSE(pc.app.auto_mode) << "nothing more happens by itself";
  EXPECT_FALSE(pc.app.message.empty());
  std::string log = util::ReadFileText(pc.world.install / L"UserData" / L"logs" / L"setup.log");
  EXPECT_NE(log.find("update failed: " + pc.app.message), std::string::npos) << log;
}

TEST(PrepareAppTest, ForcedPagesAndTheAutomaticUninstall) {
  struct Case {
    bool installed;
    const wchar_t* page;
    const wchar_t* auto_uninstall;
    wizard::Page expected;
    bool ask_uninstall;
    bool keep_saves;
  };
  for (const Case& c : std::vector<Case>{
           {false, L"uninstall", L"", wizard::Page::Installed, true, true},  // even without a game
           {false, L"done", L"", wizard::Page::Done, false, true},
           {false, L"", L"all", wizard::Page::Setup, false, true},  // nothing to uninstall
           {true, L"", L"all", wizard::Page::Uninstalled, false, false},
           {true, L"", L"keep", wizard::Page::Uninstalled, false, true}}) {
    SwitchWorld pc;
      if (c.installed) pc.Install(pc.world.install);
    pc.Set(L"KVR_SETUP_PAGE", c.page);
    pc.Set(L"KVR_SETUP_AUTO_UNINSTALL", c.auto_uninstall);
    wizard::PrepareApp(pc.app, {});
    // The automatic uninstall runs on its worker; the window takes its end as the last frame does.
    wizard::StopThreads(pc.app);
    wizard::TakeUninstallDone(pc.app);
    EXPECT_EQ(pc.app.page, c.expected) << c.page << " " << c.auto_uninstall;
    EXPECT_EQ(pc.app.ask_uninstall, c.ask_uninstall) << c.page;
    EXPECT_EQ(pc.app.keep_saves, c.keep_saves) << c.auto_uninstall;
    EXPECT_EQ(pc.app.auto_mode, c.expected == wizard::Page::Uninstalled);
  }
}

}  // namespace
