/*
 * Checks that shortcuts are written where the sandbox says, read back through the shell with the
 * fields they were given, and are removed only when they lead to this launcher. Each test opens
 * COM with ComScope before touching a shell link and works inside its own TempFolder. The
 * table-driven test builds one link per case, optionally deletes the launcher or a namesake, then
 * asks both ShortcutPointsTo and RemoveOwnShortcut, so the check and the removal must agree.
 */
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
  // The non-ASCII folder name and a link two levels below folders that do not yet exist require
  // CreateShortcut to handle wide paths and to make the link's parent folders.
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
  // The icon file given is the target itself, and its first icon, index 0, is expected.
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
  // An empty icon path means no icon is written, so the shell reports an empty location.
  EXPECT_EQ(fields.icon, L"");
}

// Whether a link is ours decides whether the uninstall may take it: only a link to this very launcher is.
TEST(ShortcutTest, OnlyALinkToThisLauncherIsOursToRemove) {
  enum class Link { ToLauncher, ToLauncherOtherCase, ToHardLink, ToLauncherNamesakeElsewhere, ToMissingNamesake, NotALink, None };
  struct Case {
    const char* what;
    Link link;
    bool launcher_exists;
    bool ours;
  };
  const Case cases[] = {
      {"a link to the launcher", Link::ToLauncher, true, true},
      {"a link to the launcher once it is gone", Link::ToLauncher, false, true},
      {"the launcher in other letter case", Link::ToLauncherOtherCase, true, true},
      {"the launcher in other letter case once it is gone", Link::ToLauncherOtherCase, false, true},
      {"another name of the same file", Link::ToHardLink, true, true},
      {"a launcher of that name in another folder", Link::ToLauncherNamesakeElsewhere, true, false},
      {"a launcher of that name in another folder, neither there", Link::ToMissingNamesake, false, false},
      {"a file that is no link", Link::NotALink, true, false},
      {"no file at all", Link::None, true, false},
  };
  ComScope com;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder temp;
    std::filesystem::path launcher = temp.path / L"Game" / L"Korvath Eldrune Launcher.exe";
    std::filesystem::path namesake = temp.path / L"Other" / L"Korvath Eldrune Launcher.exe";
    std::filesystem::path second_name = temp.path / L"Game" / L"second name.exe";
    ASSERT_TRUE(util::WriteFileText(launcher, "MZ"));
    ASSERT_TRUE(util::WriteFileText(namesake, "MZ"));
    // A hard link gives the launcher a second name; a link to that name counts as ours, so
    // ownership is judged by the file as well as by its spelled path.
    ASSERT_TRUE(CreateHardLinkW(second_name.c_str(), launcher.c_str(), nullptr));
    std::wstring upper_launcher = launcher.wstring();
    // Upper-cases the path in place without changing its length, so this link differs from the
    // launcher only in letter case.
    CharUpperW(upper_launcher.data());
    std::filesystem::path link = temp.path / L"Korvath Eldrune.lnk";
    auto make_link = [&](const std::filesystem::path& target) {
      return install::CreateShortcut(link.wstring(), target.wstring(), L"", L"", L"d");
    };
    switch (c.link) {
      case Link::ToLauncher: ASSERT_TRUE(make_link(launcher)); break;
      case Link::ToLauncherOtherCase: ASSERT_TRUE(make_link(upper_launcher)); break;
      case Link::ToHardLink: ASSERT_TRUE(make_link(second_name)); break;
      case Link::ToLauncherNamesakeElsewhere: ASSERT_TRUE(make_link(namesake)); break;
      case Link::ToMissingNamesake: ASSERT_TRUE(make_link(namesake)); break;
      case Link::NotALink: ASSERT_TRUE(util::WriteFileText(link, "MZ")); break;
      case Link::None: break;
    }
    // Targets are removed only after the link is written, so ownership must be decided from the
    // path stored in the link, not from a file that can still be opened.
    if (c.link == Link::ToMissingNamesake) std::filesystem::remove(namesake);
    if (!c.launcher_exists) std::filesystem::remove(launcher);
    // Taken before any removal, so a link that is not ours can be shown untouched byte for byte.
    const std::string before = util::ReadFileText(link);

    EXPECT_EQ(install::ShortcutPointsTo(link, launcher), c.ours);
    // Removal must succeed in every case, including when nothing is at the path or the link
    // belongs to someone else.
    util::FsResult removed = install::RemoveOwnShortcut(link, launcher);
    EXPECT_TRUE(removed.ok) << removed.message;
    // The link remains exactly when it is not ours and something was written there; the None case
    // never has a file.
    EXPECT_EQ(std::filesystem::exists(link), !c.ours && c.link != Link::None);
    if (!c.ours) {
      EXPECT_TRUE(util::ReadFileText(link) == before);
    }
  }
}

TEST(ShortcutTest, AFailedSaveLeavesNoFile) {
  ComScope com;
  TempFolder temp;
  // A folder already stands where the link should go.
  std::filesystem::path link = temp.path / L"taken.lnk";
  // A directory at the link's path makes saving fail; the check after it shows that the failure
  // does not delete what already stood there.
  std::filesystem::create_directories(link);
  EXPECT_FALSE(install::CreateShortcut(link.wstring(), (temp.path / L"a.exe").wstring(), temp.path.wstring(), L"", L"d"));
  EXPECT_TRUE(std::filesystem::is_directory(link));
}

}  // namespace
