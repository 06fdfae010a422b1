#include "install/shortcut.h"

#include <windows.h>
#include <objidl.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <gtest/gtest.h>

#include "install_env.h"
#include "shell_link_reader.h"
#include "support/temp_folder.h"
#include "util/env.h"
#include "util/files.h"

namespace {

TEST(ShortcutTest, SandboxedShortcutsLandInTheSandbox) {
  EXPECT_EQ(install::DesktopShortcutPath(), TestSandbox() / L"Desktop" / L"Korvath Eldrune.lnk");
  EXPECT_EQ(install::StartMenuShortcutPath(), TestSandbox() / L"StartMenu" / L"Korvath Eldrune.lnk");
}

TEST(ShortcutTest, ALinkReadsBackThroughTheShell) {
  ComScope com;
  TempFolder temp;
  std::filesystem::path game = temp.path / L"Sp\u00e4ter Spiel";
  std::filesystem::path target = game / L"Korvath Eldrune Launcher.exe";
  ASSERT_TRUE(util::WriteFileText(target, "MZ"));
  std::filesystem::path link = temp.path / L"new" / L"deeper" / L"Korvath Eldrune.lnk";
  ASSERT_TRUE(install::CreateShortcut(link.wstring(), target.wstring(), game.wstring(), target.wstring(), L"Play it"));
  ShellLinkFields fields = ReadShellLink(link);
  ASSERT_TRUE(fields.loaded);
  EXPECT_EQ(fields.target, target);
  EXPECT_EQ(fields.working_folder, game);
  EXPECT_EQ(fields.description, L"Play it");
  EXPECT_EQ(fields.icon, target);
  EXPECT_EQ(fields.icon_index, 0);
  EXPECT_EQ(fields.arguments, L"");
}

TEST(ShortcutTest, WithoutAnIconFileNoIconIsSet) {
  ComScope com;
  TempFolder temp;
  std::filesystem::path target = temp.path / L"a.exe";
  ASSERT_TRUE(util::WriteFileText(target, "MZ"));
  std::filesystem::path link = temp.path / L"a.lnk";
  ASSERT_TRUE(install::CreateShortcut(link.wstring(), target.wstring(), temp.path.wstring(), L"", L"d"));
  ShellLinkFields fields = ReadShellLink(link);
  ASSERT_TRUE(fields.loaded);
  EXPECT_EQ(fields.icon, L"");
}

TEST(ShortcutTest, AFailedSaveLeavesNoFile) {
  ComScope com;
  TempFolder temp;
  // A folder already stands where the link should go.
  std::filesystem::path link = temp.path / L"taken.lnk";
  std::filesystem::create_directories(link);
  EXPECT_FALSE(install::CreateShortcut(link.wstring(), (temp.path / L"a.exe").wstring(), temp.path.wstring(), L"", L"d"));
  EXPECT_TRUE(std::filesystem::is_directory(link));
}

}  // namespace
