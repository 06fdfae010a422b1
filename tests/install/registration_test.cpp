#include "install/registration.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include "gamecopy/host_drive.h"
#include "install/launcher.h"
#include "install/shortcut.h"
#include "install/uninstall.h"
#include "install/uninstall_entry.h"
#include "install_env.h"
#include "registry_reader.h"
#include "shell_link_reader.h"
#include "support/child_path.h"
#include "support/moved_user_folder.h"
#include "support/temp_folder.h"
#include "util/env.h"
#include "util/files.h"
#include "util/process.h"
#include "util/text.h"

namespace {

constexpr wchar_t kRealKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KorvathEldrunePC";

struct RegistrationTest : ::testing::Test {
  void TearDown() override {
    install::RemoveUninstallEntry();
    std::filesystem::remove(install::DesktopShortcutPath());
    std::filesystem::remove(install::StartMenuShortcutPath());
  }
  install::InstallManifest Game(bool desktop, bool start_menu) const {
    install::InstallManifest manifest;
    manifest.folder = temp.path / L"Korvath Eldrune \u00e9";
    manifest.build_dir = temp.path / L"work";
    manifest.version = "2.1.0";
    manifest.desktop = desktop;
    manifest.start_menu = start_menu;
    std::filesystem::create_directories(manifest.folder);
    return manifest;
  }
  ComScope com;
  TempFolder temp;
};

uint64_t SizeOf(const std::filesystem::path& file) {
  return std::filesystem::file_size(file);
}

void ExpectShortcutToLauncher(const std::filesystem::path& link, const install::InstallManifest& manifest) {
  ShellLinkFields fields = ReadShellLink(link);
  ASSERT_TRUE(fields.loaded) << util::WideToUtf8(link.wstring());
  std::filesystem::path launcher = manifest.folder / L"Korvath Eldrune Launcher.exe";
  EXPECT_EQ(fields.target, launcher);
  EXPECT_EQ(fields.working_folder, manifest.folder);
  EXPECT_EQ(fields.icon, launcher);
  EXPECT_EQ(fields.description, L"Korvath Eldrune, the PC port built from your own game");
}

TEST_F(RegistrationTest, RegistersLauncherShortcutsManifestAndEntry) {
  install::InstallManifest manifest = Game(true, true);
  ASSERT_TRUE(util::WriteFileText(manifest.folder / L"game.dat", std::string(3000000, 'g')));
  std::string error;
  ASSERT_TRUE(install::RegisterInstall(manifest, error)) << error;
  EXPECT_EQ(error, "");

  std::filesystem::path launcher = manifest.folder / L"Korvath Eldrune Launcher.exe";
  EXPECT_EQ(util::ReadFileText(launcher), util::ReadFileText(util::ProgramPath())) << "a byte-for-byte copy";
  ExpectShortcutToLauncher(install::DesktopShortcutPath(), manifest);
  ExpectShortcutToLauncher(install::StartMenuShortcutPath(), manifest);
  EXPECT_EQ(install::ReadInstallManifest(manifest.folder)->version, "2.1.0");

  EXPECT_EQ(ReadUninstallValue(L"InstallLocation").Text(), manifest.folder.wstring());
  uint64_t bytes = SizeOf(launcher) + SizeOf(manifest.folder / L"setup.ini") + 3000000;
  EXPECT_EQ(ReadUninstallValue(L"EstimatedSize").Number(), static_cast<DWORD>(bytes >> 10))
      << "measured after the launcher and setup.ini are in place";
  EXPECT_FALSE(KeyExists(kRealKey));
}

TEST_F(RegistrationTest, AShortcutNoLongerWantedIsDeleted) {
  std::string error;
  ASSERT_TRUE(install::RegisterInstall(Game(true, true), error)) << error;
  ASSERT_TRUE(std::filesystem::exists(install::DesktopShortcutPath()));
  ASSERT_TRUE(install::RegisterInstall(Game(false, true), error)) << error;
  EXPECT_FALSE(std::filesystem::exists(install::DesktopShortcutPath()));
  EXPECT_TRUE(std::filesystem::exists(install::StartMenuShortcutPath()));
  ASSERT_TRUE(install::RegisterInstall(Game(false, false), error)) << error;
  EXPECT_FALSE(std::filesystem::exists(install::StartMenuShortcutPath()));
  EXPECT_FALSE(install::ReadInstallManifest(Game(false, false).folder)->start_menu);
}

TEST_F(RegistrationTest, AFailedLauncherCopyStopsEverything) {
  install::InstallManifest manifest = Game(true, true);
  // A folder where the launcher should go makes the copy fail.
  std::filesystem::create_directories(manifest.folder / L"Korvath Eldrune Launcher.exe");
  std::string error;
  EXPECT_FALSE(install::RegisterInstall(manifest, error));
  EXPECT_EQ(error, "Could not write the launcher into " + util::WideToUtf8(manifest.folder.wstring()) + ".");
  EXPECT_FALSE(std::filesystem::exists(manifest.folder / L"setup.ini"));
  EXPECT_FALSE(std::filesystem::exists(install::DesktopShortcutPath()));
  EXPECT_FALSE(KeyExists(install::UninstallKeyPath()));
}

// The shortcuts and the uninstall entry start the launcher: a copy the disk cannot take in full must
// leave the one there whole.
TEST_F(RegistrationTest, ALauncherCopyCutShortLeavesTheOldLauncherWhole) {
  SKIP_UNLESS_WINE(SmallDrive::kNeeds);
  SmallDrive drive;
  if (!drive.refused.empty()) GTEST_SKIP() << "No small drive: " << drive.refused;
  install::InstallManifest manifest = Game(true, true);
  manifest.folder = drive.root / L"Korvath Eldrune";
  std::filesystem::path launcher = install::LauncherPath(manifest.folder);
  const std::string old_launcher(100000, 'L');
  ASSERT_TRUE(util::WriteFileText(launcher, old_launcher));
  // Room for half the new launcher: the copy runs out of disk in the middle.
  ULARGE_INTEGER available{};
  ASSERT_TRUE(GetDiskFreeSpaceExW(drive.root.c_str(), &available, nullptr, nullptr));
  uint64_t half = SizeOf(util::ProgramPath()) / 2;
  if (available.QuadPart > half) {
    ASSERT_TRUE(util::WriteFileText(drive.root / L"filler", std::string(available.QuadPart - half, 'f')));
  }

  std::string error;
  EXPECT_FALSE(install::RegisterInstall(manifest, error));
  EXPECT_EQ(error, "Could not write the launcher into " + util::WideToUtf8(manifest.folder.wstring()) + ".");
  EXPECT_TRUE(util::ReadFileText(launcher) == old_launcher) << "the old launcher, byte for byte";
  EXPECT_FALSE(std::filesystem::exists(launcher.wstring() + L".part"));
  EXPECT_FALSE(std::filesystem::exists(install::DesktopShortcutPath()));
}

// "Korvath Eldrune.lnk" may be the player's own, to another copy of the game or anything else.
TEST_F(RegistrationTest, OnlyOurOwnShortcutIsRefreshedOrDeleted) {
  enum class Existing { OtherGame, NotALink, Ours, OursOtherCase, GoneLauncher, UnpluggedDrive };
  enum class Outcome { Untouched, Refreshed, Deleted };
  struct Case {
    const char* what;
    Existing existing;
    bool wanted;
    Outcome outcome;
  };
  const Case cases[] = {
      {"a shortcut to a launcher of that name elsewhere, wanted", Existing::OtherGame, true, Outcome::Untouched},
      {"a shortcut to a launcher of that name elsewhere, unwanted", Existing::OtherGame, false, Outcome::Untouched},
      {"a file that is no shortcut, wanted", Existing::NotALink, true, Outcome::Untouched},
      {"a file that is no shortcut, unwanted", Existing::NotALink, false, Outcome::Untouched},
      {"ours, wanted", Existing::Ours, true, Outcome::Refreshed},
      {"ours, unwanted", Existing::Ours, false, Outcome::Deleted},
      {"ours in other letter case, wanted", Existing::OursOtherCase, true, Outcome::Refreshed},
      {"ours in other letter case, unwanted", Existing::OursOtherCase, false, Outcome::Deleted},
      {"an earlier install's, to a launcher since removed, wanted", Existing::GoneLauncher, true, Outcome::Refreshed},
      {"an earlier install's, to a launcher since removed, unwanted", Existing::GoneLauncher, false, Outcome::Untouched},
      {"to a launcher on a drive that is not plugged in, wanted", Existing::UnpluggedDrive, true, Outcome::Untouched},
  };
  wchar_t absent = L'Z';
  while (absent > L'D' && (GetLogicalDrives() & (1u << (absent - L'A')))) --absent;
  ASSERT_GT(absent, L'D') << "no free drive letter";

  std::filesystem::path link = install::DesktopShortcutPath();
  std::filesystem::path other_launcher = temp.path / L"Other" / L"Korvath Eldrune Launcher.exe";
  ASSERT_TRUE(util::WriteFileText(other_launcher, "MZ"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    install::InstallManifest manifest = Game(c.wanted, false);
    std::filesystem::path launcher = install::LauncherPath(manifest.folder);
    std::wstring upper_launcher = launcher.wstring();
    CharUpperW(upper_launcher.data());
    std::filesystem::remove(link);
    switch (c.existing) {
      case Existing::OtherGame:
        ASSERT_TRUE(install::CreateShortcut(link.wstring(), other_launcher.wstring(), L"", L"", L"another copy"));
        break;
      case Existing::NotALink:
        ASSERT_TRUE(util::WriteFileText(link, "the player's notes"));
        break;
      case Existing::Ours:
        ASSERT_TRUE(install::CreateShortcut(link.wstring(), launcher.wstring(), L"", L"", L"an older build"));
        break;
      case Existing::OursOtherCase:
        ASSERT_TRUE(install::CreateShortcut(link.wstring(), upper_launcher, L"", L"", L"an older build"));
        break;
      case Existing::UnpluggedDrive:
        ASSERT_TRUE(install::CreateShortcut(link.wstring(), std::wstring(1, absent) + L":\\Games\\Korvath Eldrune Launcher.exe",
                                            L"", L"", L"on the USB disk"));
        break;
      case Existing::GoneLauncher:
        ASSERT_TRUE(install::CreateShortcut(link.wstring(), (temp.path / L"Removed" / L"Korvath Eldrune Launcher.exe").wstring(),
                                            L"", L"", L"an install deleted by hand"));
        break;
    }
    const std::string before = util::ReadFileText(link);
    std::string error;
    ASSERT_TRUE(install::RegisterInstall(manifest, error)) << error;
    switch (c.outcome) {
      case Outcome::Untouched:
        EXPECT_TRUE(util::ReadFileText(link) == before);
        break;
      case Outcome::Refreshed:
        ExpectShortcutToLauncher(link, manifest);
        break;
      case Outcome::Deleted:
        EXPECT_FALSE(std::filesystem::exists(link));
        break;
    }
  }
}

// The running launcher registers its own folder: copying it onto itself would fail or destroy it.
TEST_F(RegistrationTest, TheLauncherItselfCopiesNothingAndRefreshesTheRest) {
  install::InstallManifest manifest = Game(true, false);
  std::filesystem::path launcher = manifest.folder / L"Korvath Eldrune Launcher.exe";
  ASSERT_TRUE(install::WriteInstallManifest(manifest));
  ASSERT_TRUE(CopyFileW(TestChildPath().c_str(), launcher.c_str(), FALSE));
  std::string output;
  int32_t code = util::RunProcess(util::Quote(launcher.wstring()) + L" register " + util::Quote(manifest.folder.wstring()),
                                  nullptr, {}, NORMAL_PRIORITY_CLASS, nullptr, &output);
  EXPECT_EQ(code, 0) << output;
  EXPECT_EQ(util::ReadFileText(launcher), util::ReadFileText(TestChildPath()));
  ExpectShortcutToLauncher(install::DesktopShortcutPath(), manifest);
  EXPECT_EQ(ReadUninstallValue(L"InstallLocation").Text(), manifest.folder.wstring());
}

// An environment block like ours, without the sandbox, for a child that checks the real locations.
std::wstring UnsandboxedEnvironment() {
  std::wstring block;
  wchar_t* own = GetEnvironmentStringsW();
  for (const wchar_t* entry = own; *entry; entry += wcslen(entry) + 1) {
    if (_wcsnicmp(entry, L"KVR_SETUP_SANDBOX=", 18) != 0) block += std::wstring(entry) + L'\0';
  }
  FreeEnvironmentStringsW(own);
  block += std::wstring(L"KVR_INSTALL_TEST_UNSANDBOXED=1") + L'\0';
  return block + L'\0';
}

TEST(RegistrationRealTest, WithoutTheSandboxTheUsersOwnLocationsAreUsed) {
  std::string output;
  int32_t code = util::RunProcess(util::Quote(util::ProgramPath().wstring()) +
                                      L" --gtest_filter=RegistrationRealTest.UnsandboxedChild",
                                  UnsandboxedEnvironment().c_str(), {}, NORMAL_PRIORITY_CLASS, nullptr, &output);
  EXPECT_EQ(code, 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

TEST(RegistrationRealTest, UnsandboxedChild) {
  if (util::GetEnv(L"KVR_INSTALL_TEST_UNSANDBOXED").empty()) GTEST_SKIP() << "runs as the child of the test above";
  ASSERT_EQ(util::SandboxFolder(), nullptr);
  // The entry is the one a game really installed here would have: it is not the test's to replace.
  if (KeyExists(kRealKey)) GTEST_SKIP() << "this PC has the game installed, and its uninstall entry stays as it is";
  ComScope com;
  TempFolder temp;
  // The user's own locations, moved into the test's folder as a user may move them.
  MovedUserFolder desktop(L"Desktop", FOLDERID_Desktop, temp.path / L"Desktop");
  MovedUserFolder programs(L"Programs", FOLDERID_Programs, temp.path / L"Start Menu" / L"Programs");
  MovedUserFolder local(L"Local AppData", FOLDERID_LocalAppData, temp.path / L"AppData" / L"Local");
  ASSERT_TRUE(desktop.moved && programs.moved && local.moved) << "the user's own folders are no test's to fill";
  install::InstallManifest manifest;
  manifest.folder = temp.path / L"game";
  manifest.desktop = manifest.start_menu = true;
  std::filesystem::create_directories(manifest.folder);
  std::filesystem::path packages = temp.path / L"AppData" / L"Local" / L"KorvathEldrunePC" / L"packages";
  ASSERT_TRUE(util::WriteFileText(packages / L"KVRSetup-2.0.zip", "zip"));
  std::string error;
  ASSERT_TRUE(install::RegisterInstall(manifest, error)) << error;
  std::filesystem::path desktop_link = temp.path / L"Desktop" / L"Korvath Eldrune.lnk";
  std::filesystem::path start_menu_link = temp.path / L"Start Menu" / L"Programs" / L"Korvath Eldrune.lnk";
  EXPECT_EQ(install::DesktopShortcutPath(), desktop_link);
  EXPECT_EQ(install::StartMenuShortcutPath(), start_menu_link);
  EXPECT_EQ(install::UninstallKeyPath(), kRealKey);
  EXPECT_EQ(ReadUninstallValue(L"InstallLocation", kRealKey).Text(), manifest.folder.wstring());
  ExpectShortcutToLauncher(desktop_link, manifest);
  ExpectShortcutToLauncher(start_menu_link, manifest);

  EXPECT_TRUE(install::UninstallFiles(manifest, true).empty());
  EXPECT_FALSE(KeyExists(kRealKey));
  EXPECT_FALSE(std::filesystem::exists(desktop_link));
  EXPECT_FALSE(std::filesystem::exists(start_menu_link));
  EXPECT_FALSE(std::filesystem::exists(packages));
}

}  // namespace
