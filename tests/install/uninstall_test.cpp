/*
 * Exercises UninstallFiles and RemoveAndRecord against a fully built game folder, its work folder,
 * the data folder, shortcuts and the uninstall entry, then the launcher's self-deleting uninstall.
 * UninstallTest::SetUp builds that whole installation, and several tests call SetUp again inside a
 * loop to rebuild it before each case in the same TempFolder. UninstallFiles returns one text per
 * failure, so an empty vector means nothing failed; tests compare folder contents through
 * FilesBelow to show what stayed. Links to outside folders are made and removed by the tests
 * themselves, before the temporary folder is cleaned up.
 */
#include "install/uninstall.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <shlobj.h>

#include <algorithm>
#include <set>

#include "install/shortcut.h"
#include "install/uninstall_entry.h"
#include "install_env.h"
#include "registry_reader.h"
#include "support/child_path.h"
#include "support/folder_link.h"
#include "support/gone_soon.h"
#include "support/moved_user_folder.h"
#include "support/spare_drive.h"
#include "support/temp_folder.h"
#include "util/env.h"
#include "util/file_system.h"
#include "util/files.h"
#include "util/process.h"
#include "util/text.h"

namespace {

namespace fs = std::filesystem;

// Each file is written with its own relative name as content, so a later read proves that very
// file survived; the list mixes build output, logs and dumps, the listed game data and the
// player's UserData.
const char* const kBuiltFiles[] = {
    "kvr.exe", "kvr.pdb", "orboruntime.dll", "orbogpu-xenos.dll", "orboffmpeg.dll", "orbomspack.dll", "msvcp140.dll",
    "msvcp140_atomic_wait.dll", "vcruntime140.dll", "vcruntime140_1.dll", "native_shaders/shaders.dxil.pak",
    "logs/kvr.log", "cmdbuf/0001.bin", "crashes/dump.dmp", "setup_files.txt",
    "data/maps/level1.pak", "data/maps/level2.pak", "data/audio.xwb", "Default.xex",
    "UserData/logs/setup.log", "UserData/cache/shader.bin", "UserData/crashes/c.dmp",
    "UserData/saves/slot1.sav", "UserData/settings.ini", "kvr.toml", "Korvath Eldrune Launcher.exe",
};

// Every file below `folder`, as "a/b.txt" texts.
std::set<std::string> FilesBelow(const fs::path& folder) {
  std::set<std::string> files;
  std::error_code ec;
  // An error on opening or stepping, such as a missing folder, simply ends the walk, so a missing
  // folder gives an empty set.
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string relative = util::WideToUtf8(it->path().lexically_relative(folder).generic_wstring());
    // Directories get a trailing slash so an emptied folder that stayed is told apart from a file
    // of the same name.
    files.insert(it->is_directory() ? relative + "/" : relative);
  }
  return files;
}

struct UninstallTest : ::testing::Test {
  void SetUp() override {
    manifest.folder = temp.path / L"Games" / L"Korvath Eldrune";
    manifest.build_dir = temp.path / L"work";
    manifest.version = "1.0";
    for (const char* file : kBuiltFiles) ASSERT_TRUE(util::WriteFileText(manifest.folder / util::Utf8ToWide(file), file));
    // The list mixes LF and CRLF endings, names folders before their files, and has one line
    // leading out of the game folder into the work folder.
    ASSERT_TRUE(util::WriteFileText(manifest.folder / L"setup_files.txt",
                                    "data\ndata/maps\ndata/maps/level1.pak\ndata/maps/level2.pak\r\ndata/audio.xwb\n"
                                    "Default.xex\n..\\work\\build.log\n"));
    ASSERT_TRUE(install::WriteInstallManifest(manifest));
    ASSERT_TRUE(util::WriteFileText(manifest.build_dir / L"build.log", "log"));
    ASSERT_TRUE(util::WriteFileText(manifest.build_dir / L"obj" / L"a.o", "o"));
    // Downloaded packages and tools in the data folder, both of which ExpectOutsideGone requires
    // to be removed.
    ASSERT_TRUE(util::WriteFileText(util::DataFolder() / L"packages" / L"KVRSetup-2.0.zip", "zip"));
    ASSERT_TRUE(util::WriteFileText(util::DataFolder() / L"tools" / L"vs_BuildTools.exe", "exe"));
    // Both shortcuts lead to the launcher in the game folder, so they count as ours and must go.
    for (const fs::path& link : {install::DesktopShortcutPath(), install::StartMenuShortcutPath()}) {
      std::wstring launcher = (manifest.folder / L"Korvath Eldrune Launcher.exe").wstring();
      ASSERT_TRUE(install::CreateShortcut(link.wstring(), launcher, manifest.folder.wstring(), launcher, L"ours"));
    }
    ASSERT_TRUE(install::RegisterUninstallEntry(manifest, 1));
  }

  // A test that stops half-way leaves no entry among the user's installed programs.
  void TearDown() override { install::RemoveUninstallEntry(); }

  // Records `work` as the work folder, fills it as a build does (with a file of the user's beside the
  // build's, and without), uninstalls, and checks that only the build's names went. The folder itself
  // goes only where `folder_may_go` and nothing of the user's is left in it.
  void ExpectOnlyTheBuildsNamesGo(const fs::path& work, bool folder_may_go) {
    // A sibling folder beside the game; it must survive whichever folder is recorded as work.
    fs::path neighbour = manifest.folder.parent_path() / L"other game" / L"save.dat";
    for (bool users_file : {true, false}) {
      SCOPED_TRACE(users_file ? "with a file of the user's" : "with the build's only");
      // Rebuilds the installation before each pass, since the previous pass uninstalled it.
      SetUp();
      manifest.build_dir = work;
      ASSERT_TRUE(util::WriteFileText(work / L"build.log", "log"));
      ASSERT_TRUE(util::WriteFileText(work / L"obj" / L"part1.obj", "o"));
      ASSERT_TRUE(util::WriteFileText(work / L"generated" / L"default" / L"part1.cpp", "c"));
      // A runtime file name that also ships in the game folder; found in the work folder it is
      // expected to go.
      ASSERT_TRUE(util::WriteFileText(work / L"vcruntime140.dll", "runtime"));
      if (users_file) {
        ASSERT_TRUE(util::WriteFileText(work / L"kvr_uninstall_test_notes.txt", "the user's"));
      }
      ASSERT_TRUE(util::WriteFileText(neighbour, "another game's"));
      // Saves are kept, so the save and kvr.toml checks below also cover cases where work lies
      // inside the game folder or UserData.
      install::UninstallFiles(manifest, true);
      EXPECT_EQ(util::ReadFileText(manifest.folder / L"UserData" / L"saves" / L"slot1.sav"), "UserData/saves/slot1.sav");
      EXPECT_EQ(util::ReadFileText(manifest.folder / L"kvr.toml"), "kvr.toml");
      EXPECT_EQ(util::ReadFileText(neighbour), "another game's");
      EXPECT_FALSE(fs::exists(work / L"build.log"));
      EXPECT_FALSE(fs::exists(work / L"obj"));
      EXPECT_FALSE(fs::exists(work / L"generated"));
      EXPECT_FALSE(fs::exists(work / L"vcruntime140.dll"));
      EXPECT_EQ(util::ReadFileText(work / L"kvr_uninstall_test_notes.txt"), users_file ? "the user's" : "");
      // Example: for a work folder of its own, the folder goes only in the pass without the user's
      // note; for the data folder it stays in both passes.
      EXPECT_EQ(fs::exists(work), users_file || !folder_may_go);
      // Clears the note so the next pass, and the next case sharing this folder, start without it.
      util::RemoveOne(work / L"kvr_uninstall_test_notes.txt");
    }
  }

  // Checks everything outside the game folder that an uninstall removes: both shortcuts, the
  // registry key, the work folder and the data folder's packages and tools.
  void ExpectOutsideGone() {
    EXPECT_FALSE(fs::exists(install::DesktopShortcutPath()));
    EXPECT_FALSE(fs::exists(install::StartMenuShortcutPath()));
    EXPECT_FALSE(KeyExists(install::UninstallKeyPath()));
    EXPECT_FALSE(fs::exists(manifest.build_dir));
    EXPECT_FALSE(fs::exists(util::DataFolder() / L"packages"));
    EXPECT_FALSE(fs::exists(util::DataFolder() / L"tools"));
  }

  ComScope com;
  TempFolder temp;
  install::InstallManifest manifest;
};

TEST_F(UninstallTest, KeepingSavesLeavesSavesSettingsAndTheLauncher) {
  // With saves kept, UserData keeps only saves and settings while its logs, cache and crashes go;
  // kvr.toml and the launcher stay too.
  EXPECT_EQ(install::UninstallFiles(manifest, true), std::vector<std::string>{});
  std::set<std::string> expected = {"Korvath Eldrune Launcher.exe", "UserData/", "UserData/saves/",
                                    "UserData/saves/slot1.sav", "UserData/settings.ini", "kvr.toml"};
  EXPECT_EQ(FilesBelow(manifest.folder), expected);
  ExpectOutsideGone();
}

TEST_F(UninstallTest, NotKeepingSavesLeavesOnlyTheLauncher) {
  EXPECT_EQ(install::UninstallFiles(manifest, false), std::vector<std::string>{});
  EXPECT_EQ(FilesBelow(manifest.folder), std::set<std::string>{"Korvath Eldrune Launcher.exe"});
  ExpectOutsideGone();
}

TEST_F(UninstallTest, ListedFoldersGoDeepestFirstAndOnlyWhenEmpty) {
  // An unlisted file inside the listed data folder keeps data and the unlisted mods folder, while
  // the listed data/maps, emptied of its listed files, goes.
  ASSERT_TRUE(util::WriteFileText(manifest.folder / L"data" / L"mods" / L"mine.pak", "mine"));
  EXPECT_EQ(install::UninstallFiles(manifest, false), std::vector<std::string>{});
  std::set<std::string> expected = {"Korvath Eldrune Launcher.exe", "data/", "data/mods/", "data/mods/mine.pak"};
  EXPECT_EQ(FilesBelow(manifest.folder), expected);
}

TEST_F(UninstallTest, AFolderThatIsNoInstalledGameLosesNothing) {
  // Without kvr.exe and setup.ini the folder is not taken for the game, so nothing in it goes, yet
  // the shortcuts, key, work folder and data folder still do.
  fs::remove(manifest.folder / L"kvr.exe");
  fs::remove(manifest.folder / L"setup.ini");
  std::set<std::string> before = FilesBelow(manifest.folder);
  EXPECT_EQ(install::UninstallFiles(manifest, false), std::vector<std::string>{});
  EXPECT_EQ(FilesBelow(manifest.folder), before);
  ExpectOutsideGone();
}

TEST_F(UninstallTest, AWorkFolderWithoutBuildLogStays) {
  // Without build.log the work folder is not taken for a build's, so obj and its file stay.
  fs::remove(manifest.build_dir / L"build.log");
  install::UninstallFiles(manifest, false);
  EXPECT_EQ(FilesBelow(manifest.build_dir), (std::set<std::string>{"obj/", "obj/a.o"}));
}

// Only what a build writes leaves a recorded work folder; the folder itself goes only when that
// leaves it empty and nothing else can live there. The saves stay in every case.
TEST_F(UninstallTest, AWorkFolderLosesOnlyTheBuildsOwnNames) {
  struct Case {
    const char* name;
    fs::path work;
    bool folder_may_go;
  };
  // Each case records as work a folder that also holds other things; only the last may disappear
  // once the build's names are gone.
  const Case cases[] = {
      {"the data folder", util::DataFolder(), false},
      {"the game folder's parent", manifest.folder.parent_path(), false},
      {"the game folder", manifest.folder, false},
      {"a folder in UserData", manifest.folder / L"UserData" / L"saves", false},
      {"a work folder of its own", temp.path / L"work", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectOnlyTheBuildsNamesGo(c.work, c.folder_may_go);
  }
}

// Documents and Downloads stay even when the build's names were all they held. They are moved into
// the test's folder first, so a rule gone wrong takes nothing of the user's.
TEST_F(UninstallTest, AKnownFolderAsWorkFolderLosesOnlyTheBuildsOwnNames) {
  struct Case {
    const char* name;
    const wchar_t* value;
    const GUID* id;
  };
  const Case cases[] = {{"Documents", L"Personal", &FOLDERID_Documents},
                        {"Downloads", L"{374DE290-123F-4565-9164-39C4925E467B}", &FOLDERID_Downloads}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Redirects the known folder, named by its registry value and known-folder id, into the
    // temporary folder for this case.
    fs::path folder = temp.path / L"profile" / util::Utf8ToWide(c.name);
    MovedUserFolder moved(c.value, *c.id, folder);
    ASSERT_TRUE(moved.moved) << "the user's own folder is no test's to fill";
    ExpectOnlyTheBuildsNamesGo(folder, false);
  }
}

// A drive's root stays even when the build's names were all it held. The drive is a spare letter
// mapped to the test's folder, so a rule gone wrong takes nothing of the machine's.
TEST_F(UninstallTest, ADrivesRootAsWorkFolderLosesOnlyTheBuildsOwnNames) {
  SpareDrive drive(temp.path / L"drive");
  // No free drive letter means no drive root to use, so the test is skipped rather than failed.
  if (drive.root.empty()) GTEST_SKIP() << SpareDrive::kNoLetter;
  ExpectOnlyTheBuildsNamesGo(drive.root, false);
}

// A work folder that is the extracted game copy itself loses nothing: which of its folders the
// build made cannot be told from the copy's own. A work folder that is a link stays a link.
TEST_F(UninstallTest, AWorkFolderThatIsTheCopyOrALinkStays) {
  // With the source set to the work folder itself, the copy's shaders folder and Default.xex must
  // stay.
  manifest.source = manifest.build_dir;
  ASSERT_TRUE(util::WriteFileText(manifest.build_dir / L"shaders" / L"game.xsc", "the copy's"));
  ASSERT_TRUE(util::WriteFileText(manifest.build_dir / L"Default.xex", "the copy's"));
  install::UninstallFiles(manifest, true);
  EXPECT_EQ(util::ReadFileText(manifest.build_dir / L"shaders" / L"game.xsc"), "the copy's");
  EXPECT_EQ(util::ReadFileText(manifest.build_dir / L"Default.xex"), "the copy's");

  SetUp();
  manifest.source.clear();
  fs::path target = temp.path / L"D drive work";
  // The work folder is replaced by a link to another folder: build names behind it still go, but
  // the link and the player's image stay.
  ASSERT_TRUE(util::RemoveTree(manifest.build_dir).ok);
  ASSERT_TRUE(util::WriteFileText(target / L"build.log", "log"));
  ASSERT_TRUE(util::WriteFileText(target / L"Korvath.iso", "the player's image"));
  ASSERT_TRUE(MakeFolderLink(manifest.build_dir, target));
  install::UninstallFiles(manifest, true);
  bool linked = IsFolderLink(manifest.build_dir);
  // The link is removed before the expectations, so a failing check cannot leave it for the
  // temporary folder's clean-up to follow.
  RemoveFolderLink(manifest.build_dir);
  EXPECT_TRUE(linked);
  EXPECT_EQ(util::ReadFileText(target / L"Korvath.iso"), "the player's image");
  EXPECT_FALSE(fs::exists(target / L"build.log"));
}

// The player's own disc image may share the work folder, even inside a name a build uses.
TEST_F(UninstallTest, TheGameCopyAndThePackageStayInTheWorkFolder) {
  struct Case {
    const char* name;
    const wchar_t* source;
    const wchar_t* package;
    const wchar_t* stays;  // what must survive besides the copy itself
  };
  const Case cases[] = {
      {"an image beside the build", L"Korvath.iso", L"", nullptr},
      {"an image inside obj", L"obj\\Korvath.iso", L"", L"obj"},
      {"a package in the work folder", L"Korvath.iso", L"shaders\\KVRSetup-2.0", L"shaders"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    // The image sits in or below the work folder; a folder on its path, such as obj, must then
    // stay.
    manifest.source = manifest.build_dir / c.source;
    ASSERT_TRUE(util::WriteFileText(manifest.source, "the player's image"));
    // An empty package text means this case has no package.
    if (*c.package) {
      manifest.package = manifest.build_dir / c.package;
      ASSERT_TRUE(util::WriteFileText(manifest.package / L"KVRSetup.exe", "setup"));
    }
    ASSERT_TRUE(util::WriteFileText(manifest.build_dir / L"generated" / L"default" / L"part1.cpp", "c"));
    install::UninstallFiles(manifest, true);
    EXPECT_EQ(util::ReadFileText(manifest.source), "the player's image");
    if (*c.package) {
      EXPECT_EQ(util::ReadFileText(manifest.package / L"KVRSetup.exe"), "setup");
    }
    if (c.stays) {
      EXPECT_TRUE(fs::exists(manifest.build_dir / c.stays));
    }
    // Build output that is not on the path to the image or package still goes.
    EXPECT_FALSE(fs::exists(manifest.build_dir / L"generated"));
    EXPECT_FALSE(fs::exists(manifest.build_dir / L"build.log"));
  }
}

// A shortcut of the player's own that happens to bear the game's name is not ours to remove.
TEST_F(UninstallTest, APlayersOwnShortcutOfThatNameStays) {
  struct Case {
    const char* name;
    bool shell_link;
  };
  const Case cases[] = {{"a shortcut to another program", true}, {"a file that is no shortcut", false}};
  fs::path other = temp.path / L"Other" / L"Korvath Eldrune Launcher.exe";
  ASSERT_TRUE(util::WriteFileText(other, "another copy"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    // The fixture's shortcuts are replaced by the player's, either a link to a namesake launcher
    // in another folder or a plain file.
    for (const fs::path& link : {install::DesktopShortcutPath(), install::StartMenuShortcutPath()}) {
      ASSERT_TRUE(util::RemoveOne(link).ok);
      if (c.shell_link) {
        ASSERT_TRUE(install::CreateShortcut(link.wstring(), other.wstring(), other.parent_path().wstring(), L"", L"mine"));
      } else {
        ASSERT_TRUE(util::WriteFileText(link, "the player's"));
      }
    }
    // No failure is reported for the shortcuts left behind: not being ours is not an error.
    EXPECT_EQ(install::UninstallFiles(manifest, true), std::vector<std::string>{});
    EXPECT_TRUE(fs::exists(install::DesktopShortcutPath()));
    EXPECT_TRUE(fs::exists(install::StartMenuShortcutPath()));
    EXPECT_FALSE(KeyExists(install::UninstallKeyPath())) << "the rest of the uninstall still happens";
  }
}

TEST_F(UninstallTest, KeptSavesStayEvenWhenTheFileListNamesThem) {
  // The list names the kept files and folders in other letter case and with backslashes; matching
  // must see through both, or the saves would go.
  ASSERT_TRUE(util::WriteFileText(manifest.folder / L"setup_files.txt",
                                  "UserData/saves/slot1.sav\nuserdata\\settings.ini\nKVR.TOML\nUserData/saves\nUserData\n"
                                  "Default.xex\ndata\ndata/maps\ndata/maps/level1.pak\ndata/maps/level2.pak\ndata/audio.xwb\n"));
  EXPECT_EQ(install::UninstallFiles(manifest, true), std::vector<std::string>{});
  std::set<std::string> expected = {"Korvath Eldrune Launcher.exe", "UserData/", "UserData/saves/",
                                    "UserData/saves/slot1.sav", "UserData/settings.ini", "kvr.toml"};
  EXPECT_EQ(FilesBelow(manifest.folder), expected);
}

TEST_F(UninstallTest, AnotherProductsSetupIniIsNoSignOfOurGame) {
  fs::remove(manifest.folder / L"kvr.exe");
  // A setup.ini that is not the game's own, with kvr.exe gone too, must not make the folder count
  // as an installed game.
  ASSERT_TRUE(util::WriteFileText(manifest.folder / L"setup.ini", "[Setup]\nversion=3.0\nbuild_dir=C:\\\n"));
  std::set<std::string> before = FilesBelow(manifest.folder);
  EXPECT_EQ(install::UninstallFiles(manifest, false), std::vector<std::string>{});
  EXPECT_EQ(FilesBelow(manifest.folder), before);
}

TEST_F(UninstallTest, ReadOnlyFilesAreRemoved) {
  // Read-only files across the game folder, UserData and the work folder must all go when nothing
  // is kept.
  for (const wchar_t* name : {L"kvr.exe", L"data\\maps\\level1.pak", L"Default.xex", L"native_shaders\\shaders.dxil.pak",
                              L"UserData\\saves\\slot1.sav", L"kvr.toml"}) {
    fs::path file = manifest.folder / name;
    ASSERT_TRUE(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY)) << util::WideToUtf8(file.wstring());
  }
  ASSERT_TRUE(SetFileAttributesW((manifest.build_dir / L"obj" / L"a.o").c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(install::UninstallFiles(manifest, false), std::vector<std::string>{});
  EXPECT_EQ(FilesBelow(manifest.folder), std::set<std::string>{"Korvath Eldrune Launcher.exe"});
  ExpectOutsideGone();
}

// Without a game folder no launcher is known, so no shortcut can be proved ours.
TEST_F(UninstallTest, WithoutAGameFolderOnlyTheOutsideGoes) {
  install::InstallManifest no_folder = manifest;
  // With the folder cleared, the shortcuts cannot be matched to a launcher and stay, and files in
  // the real game folder are left alone.
  no_folder.folder.clear();
  EXPECT_EQ(install::UninstallFiles(no_folder, false), std::vector<std::string>{});
  EXPECT_TRUE(fs::exists(install::DesktopShortcutPath()));
  EXPECT_TRUE(fs::exists(install::StartMenuShortcutPath()));
  EXPECT_FALSE(KeyExists(install::UninstallKeyPath()));
  EXPECT_FALSE(fs::exists(manifest.build_dir));
  EXPECT_FALSE(fs::exists(util::DataFolder() / L"packages"));
  EXPECT_TRUE(fs::exists(manifest.folder / L"kvr.exe"));
}

TEST_F(UninstallTest, AFileHeldOpenByAnotherProgramIsListed) {
  fs::path held = manifest.folder / L"orboruntime.dll";
  // A separate test child process holds the file open while the uninstall runs.
  std::wstring command = TestChildCommand(L"hold " + util::Quote(held.wstring()) + L" 4000");
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION holder{};
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                             &holder));
  // The holder has the file once we can no longer open it ourselves; a loaded machine starts it late.
  bool holding = false;
  // Up to 1000 probes 20 ms apart, about 20 seconds, until an open that shares everything fails,
  // which shows the child holds the file without sharing.
  for (int i = 0; i < 1000 && !holding; ++i) {
    HANDLE probe = CreateFileW(held.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    holding = probe == INVALID_HANDLE_VALUE;
    if (!holding) CloseHandle(probe);
    if (!holding) Sleep(20);
  }
  ASSERT_TRUE(holding) << "the holder never opened the file";
  // Runs while the file is still held, so its removal fails and the rest must continue.
  std::vector<std::string> failures = install::UninstallFiles(manifest, false);
  // Waits up to ten seconds for the holder to end before closing its handles.
  WaitForSingleObject(holder.hProcess, 10000);
  CloseHandle(holder.hThread);
  CloseHandle(holder.hProcess);
  // The failure text is the path, a colon and a space, then the system's message for a sharing
  // violation; an empty message would make the comparison meaningless.
  std::string sharing = util::ErrorText(ERROR_SHARING_VIOLATION);
  ASSERT_FALSE(sharing.empty());
  EXPECT_EQ(failures, std::vector<std::string>{util::WideToUtf8(held.wstring()) + ": " + sharing});
  EXPECT_FALSE(fs::exists(manifest.folder / L"kvr.exe")) << "the uninstall goes on past a failure";
}

TEST(RemoveAndRecordTest, MissingPathIsNoFailureAndAFileOrTreeGoes) {
  TempFolder temp;
  std::vector<std::string> failures;
  // A missing path and a path under a missing folder count as already removed, not as failures.
  install::RemoveAndRecord(failures, temp.path / L"missing");
  install::RemoveAndRecord(failures, temp.path / L"missing" / L"deeper");
  ASSERT_TRUE(util::WriteFileText(temp.path / L"file.txt", "x"));
  ASSERT_TRUE(util::WriteFileText(temp.path / L"tree" / L"a" / L"b" / L"c.txt", "x"));
  fs::create_directories(temp.path / L"empty");
  install::RemoveAndRecord(failures, temp.path / L"file.txt");
  install::RemoveAndRecord(failures, temp.path / L"tree");
  install::RemoveAndRecord(failures, temp.path / L"empty");
  EXPECT_TRUE(failures.empty());
  // The file, the nested tree and the empty folder all went, leaving the temporary folder empty.
  EXPECT_TRUE(FilesBelow(temp.path).empty());
}

// A link inside UserData (or a work folder) that points elsewhere: a removal that followed it would
// delete the user's files there.
struct LinkSafetyTest : UninstallTest {
  // Builds the base installation first, so the links go into folders that already exist.
  void SetUp() override {
    UninstallTest::SetUp();
    // One outside folder, with a file at its top and one in a subfolder, is the target of every
    // link.
    outside = temp.path / L"Pictures";
    ASSERT_TRUE(util::WriteFileText(outside / L"holiday.jpg", "precious"));
    ASSERT_TRUE(util::WriteFileText(outside / L"2024" / L"family.jpg", "precious"));
    // Each link is checked to lead outside before any uninstall, so a later survival shows the
    // removal did not follow it.
    for (const fs::path& link : Links()) {
      ASSERT_TRUE(MakeFolderLink(link, outside)) << util::WideToUtf8(link.wstring());
      ASSERT_TRUE(fs::exists(link / L"holiday.jpg"));
    }
  }
  // The temporary folder's own clean-up would follow a link left behind.
  void TearDown() override {
    for (const fs::path& link : Links()) RemoveFolderLink(link);
    UninstallTest::TearDown();
  }
  void ExpectOutsideIntact() {
    EXPECT_EQ(FilesBelow(outside), (std::set<std::string>{"2024/", "2024/family.jpg", "holiday.jpg"}));
    EXPECT_EQ(util::ReadFileText(outside / L"2024" / L"family.jpg"), "precious");
  }
  fs::path outside;
  // Links placed where an uninstall removes files: UserData at two depths, the work folder, the
  // data folder's packages and the game's logs folder.
  std::vector<fs::path> Links() const {
    return {manifest.folder / L"UserData" / L"Screenshots", manifest.folder / L"UserData" / L"cache" / L"pictures",
            manifest.build_dir / L"pictures", util::DataFolder() / L"packages" / L"pictures",
            manifest.folder / L"logs" / L"pictures"};
  }
};

TEST_F(LinkSafetyTest, OutsideFilesSurviveWhenSavesAreKept) {
  // Kept saves stay while the cache beside a link goes, so removal did run through UserData
  // without entering the links.
  std::vector<std::string> failures = install::UninstallFiles(manifest, true);
  ExpectOutsideIntact();
  EXPECT_TRUE(fs::exists(manifest.folder / L"UserData" / L"saves" / L"slot1.sav"));
  EXPECT_FALSE(fs::exists(manifest.folder / L"UserData" / L"cache" / L"shader.bin"));
}

TEST_F(LinkSafetyTest, OutsideFilesSurviveWhenEverythingGoes) {
  std::vector<std::string> failures = install::UninstallFiles(manifest, false);
  ExpectOutsideIntact();
  // With nothing kept, saves and build output go, yet the files behind the links stay.
  EXPECT_FALSE(fs::exists(manifest.folder / L"UserData" / L"saves" / L"slot1.sav"));
  EXPECT_FALSE(fs::exists(manifest.build_dir / L"obj" / L"a.o"));
}

// A list line that passes through a link in the game folder names whatever lies behind it: the
// user's documents, say. Nothing listed is reached that way, whatever the saves choice.
TEST_F(UninstallTest, AListedEntryIsNeverReachedThroughALink) {
  fs::path documents = temp.path / L"Documents";
  // One link at the game folder's top and one inside the listed data folder, both to the same
  // documents folder.
  std::vector<fs::path> links = {manifest.folder / L"j", manifest.folder / L"data" / L"j"};
  for (bool keep_saves : {true, false}) {
    SCOPED_TRACE(keep_saves ? "saves kept" : "everything removed");
    SetUp();
    ASSERT_TRUE(util::WriteFileText(documents / L"thesis.docx", "years of work"));
    ASSERT_TRUE(util::WriteFileText(documents / L"notes" / L"plan.txt", "mine"));
    for (const fs::path& link : links) ASSERT_TRUE(MakeFolderLink(link, documents)) << util::WideToUtf8(link.wstring());
    // Every line but the last reaches into the documents through a link, spelled with either
    // separator and once with a leading dot step.
    ASSERT_TRUE(util::WriteFileText(manifest.folder / L"setup_files.txt",
                                    "j\\thesis.docx\nj/notes/plan.txt\nj\\notes\n./j/thesis.docx\ndata\\j\\thesis.docx\n"
                                    "data/j/notes/plan.txt\ndata\\j\\notes\nDefault.xex\n"));
    std::vector<std::string> failures = install::UninstallFiles(manifest, keep_saves);
    // Links are removed before the checks, so each pass can make them again and the temporary
    // folder's clean-up cannot follow them.
    for (const fs::path& link : links) RemoveFolderLink(link);
    // The entries behind a link are left, and the player is told.
    for (const wchar_t* entry : {L"j\\thesis.docx", L"j\\notes\\plan.txt", L"data\\j\\thesis.docx"}) {
      std::string said = util::WideToUtf8((manifest.folder / entry).wstring()) + ": reached through a link";
      // rfind at position 0 is a starts-with test: the message may carry more after the fixed
      // prefix.
      EXPECT_TRUE(std::any_of(failures.begin(), failures.end(),
                              [&said](const std::string& failure) { return failure.rfind(said, 0) == 0; }))
          << said;
    }
    EXPECT_EQ(util::ReadFileText(documents / L"thesis.docx"), "years of work");
    EXPECT_EQ(util::ReadFileText(documents / L"notes" / L"plan.txt"), "mine");
    EXPECT_FALSE(fs::exists(manifest.folder / L"Default.xex")) << "the rest of the list still goes";
  }
}

// However a line spells its way into UserData, kept saves stay.
TEST_F(UninstallTest, KeptSavesStayWhateverTheSpelling) {
  // Each line spells a kept path with dot steps, doubled or mixed separators, or a climb out of
  // UserData and back, and must resolve to the same kept file.
  const char* const lines[] = {
      ".\\UserData\\saves\\slot1.sav", "./UserData/saves/slot1.sav", "UserData\\.\\..\\UserData\\saves\\slot1.sav",
      "UserData\\\\saves\\slot1.sav",   ".//UserData/./saves//slot1.sav", "./UserData", ".\\.\\kvr.toml",
      "UserData/./settings.ini",
  };
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    SetUp();
    // Default.xex follows each line, so the list still removes something and is shown to have been
    // read.
    ASSERT_TRUE(util::WriteFileText(manifest.folder / L"setup_files.txt", std::string(line) + "\nDefault.xex\n"));
    EXPECT_EQ(install::UninstallFiles(manifest, true), std::vector<std::string>{});
    EXPECT_EQ(util::ReadFileText(manifest.folder / L"UserData" / L"saves" / L"slot1.sav"), "UserData/saves/slot1.sav");
    EXPECT_EQ(util::ReadFileText(manifest.folder / L"UserData" / L"settings.ini"), "UserData/settings.ini");
    EXPECT_EQ(util::ReadFileText(manifest.folder / L"kvr.toml"), "kvr.toml");
    EXPECT_FALSE(fs::exists(manifest.folder / L"Default.xex"));
  }
}

// A player who moved the saves to another drive or to OneDrive and left a link in their place keeps
// the link when keeping the saves, and the saves behind it whatever the choice.
TEST_F(UninstallTest, ALinkedUserDataStaysAsItIs) {
  fs::path moved = temp.path / L"OneDrive" / L"Korvath saves";
  for (bool keep_saves : {true, false}) {
    SCOPED_TRACE(keep_saves ? "saves kept" : "everything removed");
    SetUp();
    // UserData is replaced by a link to a moved folder holding saves, settings, logs and cache;
    // logs and cache would go if the uninstall entered the link.
    ASSERT_TRUE(util::RemoveTree(manifest.folder / L"UserData").ok);
    for (const char* file : {"saves/slot1.sav", "settings.ini", "logs/kvr.log", "cache/shader.bin"}) {
      ASSERT_TRUE(util::WriteFileText(moved / util::Utf8ToWide(file), file));
    }
    ASSERT_TRUE(MakeFolderLink(manifest.folder / L"UserData", moved));
    install::UninstallFiles(manifest, keep_saves);
    bool linked = IsFolderLink(manifest.folder / L"UserData");
    RemoveFolderLink(manifest.folder / L"UserData");
    // Without kept saves the link itself may go or stay; only the files behind it are checked.
    if (keep_saves) {
      EXPECT_TRUE(linked) << "the game folder still leads to the saves";
    }
    std::set<std::string> expected = {"cache/", "cache/shader.bin", "logs/", "logs/kvr.log", "saves/", "saves/slot1.sav",
                                      "settings.ini"};
    EXPECT_EQ(FilesBelow(moved), expected) << "nothing is removed through the link";
  }
}

// A path that is no longer there because its share went away is not "already removed".
TEST(RemoveAndRecordTest, AShareThatIsGoneIsAFailure) {
  std::vector<std::string> failures;
  // A host under .invalid never resolves, so the path cannot be reached; that must be reported as
  // a failure, not taken as already gone.
  install::RemoveAndRecord(failures, L"\\\\kvr-no-such-host.invalid\\games\\Korvath Eldrune\\kvr.exe");
  ASSERT_EQ(failures.size(), 1u);
  // Only the file name and the separator are checked, not the message after them.
  EXPECT_NE(failures[0].find("kvr.exe: "), std::string::npos) << failures[0];
}

TEST(RemoveAndRecordTest, ALinkGivenDirectlyIsNeverEntered) {
  TempFolder temp;
  ASSERT_TRUE(util::WriteFileText(temp.path / L"outside" / L"keep.txt", "precious"));
  ASSERT_TRUE(MakeFolderLink(temp.path / L"link", temp.path / L"outside"));
  std::vector<std::string> failures;
  // The link is the path given itself; removing it must not delete the folder it leads to.
  install::RemoveAndRecord(failures, temp.path / L"link");
  EXPECT_EQ(util::ReadFileText(temp.path / L"outside" / L"keep.txt"), "precious");
  // Windows removes the link itself; Wine cannot, and the failure is then listed.
  EXPECT_TRUE(!IsFolderLink(temp.path / L"link") || failures.size() == 1);
  RemoveFolderLink(temp.path / L"link");
}

// Runs a launcher copy outside any job of ours, as the user would, and waits for it to end.
void RunLauncher(const fs::path& launcher, const std::wstring& arguments) {
  // The launcher path is quoted so a folder with spaces stays one argument.
  std::wstring command = util::Quote(launcher.wstring()) + L" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                             &process));
  // Waits up to 30 seconds; a launcher still running after that is neither killed nor reported
  // here.
  WaitForSingleObject(process.hProcess, 30000);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
}

TEST_F(UninstallTest, TheLauncherDeletesItselfAndItsEmptyFolder) {
  fs::path launcher = manifest.folder / L"Korvath Eldrune Launcher.exe";
  // The test child binary is copied under the launcher's name and asked to uninstall itself with
  // the game folder and the "all" choice.
  ASSERT_TRUE(CopyFileW(TestChildPath().c_str(), launcher.c_str(), FALSE));
  RunLauncher(launcher, L"uninstall-self " + util::Quote(manifest.folder.wstring()) + L" all");
  EXPECT_TRUE(GoneSoon(launcher));
  EXPECT_TRUE(GoneSoon(manifest.folder)) << "the folder held nothing else";
}

// cmd.exe would expand %PATH% even between quotes and stop at an unquoted & or ^.
TEST(SelfDeleteTest, AnyFolderNameReachesCmdIntact) {
  TempFolder temp;
  // The name holds percent signs, an ampersand, a caret, parentheses, a variable reference and
  // non-ASCII letters, each of which the self-delete must pass on unchanged.
  fs::path folder = temp.path / L"100% & ^(x) %PATH% \u00e9t\u00e9";
  fs::path launcher = folder / L"Korvath Eldrune Launcher.exe";
  ASSERT_TRUE(util::MakeFolders(folder).ok);
  ASSERT_TRUE(CopyFileW(TestChildPath().c_str(), launcher.c_str(), FALSE));
  RunLauncher(launcher, L"uninstall-self " + util::Quote(folder.wstring()) + L" all");
  EXPECT_TRUE(GoneSoon(launcher));
  EXPECT_TRUE(GoneSoon(folder));
}

TEST_F(UninstallTest, AFolderThatStillHoldsAFileStays) {
  fs::path launcher = manifest.folder / L"Korvath Eldrune Launcher.exe";
  ASSERT_TRUE(CopyFileW(TestChildPath().c_str(), launcher.c_str(), FALSE));
  ASSERT_TRUE(util::WriteFileText(manifest.folder / L"extra.dll", "from the sdk"));
  // "keep" keeps the saves, so UserData's saves and settings and kvr.toml stay, and the unlisted
  // extra file keeps the folder itself.
  RunLauncher(launcher, L"uninstall-self " + util::Quote(manifest.folder.wstring()) + L" keep");
  EXPECT_TRUE(GoneSoon(launcher));
  // The delete and the folder removal run one after the other; the folder is judged after both.
  Sleep(500);
  EXPECT_EQ(FilesBelow(manifest.folder), (std::set<std::string>{"UserData/", "UserData/saves/", "UserData/saves/slot1.sav",
                                                                 "UserData/settings.ini", "extra.dll", "kvr.toml"}));
}

}  // namespace
