/*
 * Tests testbed::BuildWorld, which lays out a whole sandboxed machine under one root folder. The
 * layout holds the setup package, an SDK, user and program folders, a drive, game copies placed by
 * CopyPlace, and an environment that names them. Images are checked with the tests' own XDVDFS
 * lister, and folder copies by reading their files. Other tests run make_world.exe, the command
 * form of the builder. They check the user folders a program started with the world's environment
 * block sees, and the world and variables the command writes. A second build at the same root
 * replaces the first, while a root that holds other files is refused and left as it was.
 */
#include "lib/world.h"

#include <gtest/gtest.h>

#include <map>

#include "lib/setup_package.h"
#include "lib/sha1.h"
#include "support/temp_folder.h"
#include "testbed/xdvdfs_checker.h"
#include "util/files.h"
#include "util/process.h"
#include "util/text.h"

namespace {

// Each copy's game holds 100 * 1024 = 102400 bytes of data. as_image picks an image file over a
// folder, as the file and folder checks below show.
testbed::WorldCopy Copy(testbed::CopyPlace place, const wchar_t* name, bool as_image) {
  testbed::WorldCopy copy;
  copy.place = place;
  copy.name = name;
  copy.as_image = as_image;
  copy.game.data_size = 100 * 1024;
  return copy;
}

// Finds Default.xex by its root-relative path in the image's listing and hashes the bytes at the
// listed offset. It returns an empty string when the file is not at the root.
std::string ImageXexDigest(const std::filesystem::path& image) {
  XdvdfsListing listing = ListXdvdfs(image);
  for (const XdvdfsEntry& entry : listing.entries) {
    if (entry.path == "Default.xex") return testbed::Sha1Hex(ReadAt(image, entry.offset, static_cast<size_t>(entry.size)));
  }
  return {};
}

std::wstring ToolPath(const wchar_t* name) { return util::Quote((testbed::TestbedProgramFolder() / name).wstring()); }

TEST(World, LaysOutThePackageTheCopiesAndTheEnvironment) {
  TempFolder temp;
  testbed::WorldOptions options;
  options.copies = {Copy(testbed::CopyPlace::Downloads, L"Korvath_Eldrune [EU].ISO", true),
                    Copy(testbed::CopyPlace::DriveGames, L"Korvath Eldrune", false),
                    Copy(testbed::CopyPlace::SetupGames, L"kvr.iso", true),
                    Copy(testbed::CopyPlace::Elsewhere, L"Korvath Eldrune", false),
                    Copy(testbed::CopyPlace::SetupFolder, L"", false)};
  // Copy 0 gets a partition offset that the lister probes, and copy 3 gets xex version 2, so the
  // digests below tell them apart.
  options.copies[0].partition_offset = 0x2080000;
  options.copies[3].game.xex_version = 2;
  testbed::World world = testbed::BuildWorld(options, temp.path / L"pc");
  ASSERT_EQ(world.error, "");

  EXPECT_TRUE(std::filesystem::is_regular_file(world.setup_exe));
  EXPECT_TRUE(std::filesystem::is_regular_file(world.sdk / L"sdk.ini"));
  for (const auto& folder : {world.sandbox, world.work, world.downloads, world.desktop, world.documents,
                             world.program_files, world.program_files_x86, world.drive}) {
    EXPECT_TRUE(std::filesystem::is_directory(folder)) << folder.string();
  }
  ASSERT_EQ(world.copies.size(), 5u);
  EXPECT_EQ(world.copies[0], world.downloads / L"Korvath_Eldrune [EU].ISO");
  EXPECT_EQ(world.copies[1], world.drive / L"Games" / L"Korvath Eldrune");
  EXPECT_EQ(world.copies[2], world.setup_folder / L"Games" / L"kvr.iso");
  EXPECT_EQ(ListXdvdfs(world.copies[0]).partition_offset, 0x2080000u);
  EXPECT_EQ(ImageXexDigest(world.copies[0]), testbed::SampleXexSha1(0));
  EXPECT_EQ(ImageXexDigest(world.copies[2]), testbed::SampleXexSha1(0));
  EXPECT_TRUE(std::filesystem::is_regular_file(world.copies[1] / L"kvr_common.bnk"));
  EXPECT_EQ(testbed::Sha1Hex(util::ReadFileText(world.copies[3] / L"Default.xex")), testbed::SampleXexSha1(2));
  // A SetupFolder copy is the setup folder itself, with the game's bank file next to setup.exe.
  EXPECT_EQ(world.copies[4], world.setup_folder);
  EXPECT_TRUE(std::filesystem::is_regular_file(world.setup_folder / L"kvr_common.bnk"));
  EXPECT_TRUE(std::filesystem::is_regular_file(world.setup_exe));
  // A search of the setup folder's parent goes two levels deep: only the setup's own Games is in reach.
  for (size_t i : {0, 1, 3}) {
    // Copies 0, 1 and 3 each sit four path parts below the root; copy 0, for example, is at
    // Users\Player\Downloads\<name>.
    auto relative = std::filesystem::relative(world.copies[i], world.root);
    EXPECT_EQ(std::distance(relative.begin(), relative.end()), 4) << relative.string();
  }

  // The environment is copied into a map so that looking up a missing name gives an empty string
  // instead of a failure.
  std::map<std::wstring, std::wstring> variables(world.environment.begin(), world.environment.end());
  EXPECT_EQ(variables[L"KVR_SETUP_SANDBOX"], world.sandbox.wstring());
  EXPECT_EQ(variables[L"KVR_SETUP_SDK"], world.sdk.wstring());
  EXPECT_EQ(variables[L"KVR_SETUP_WORK"], world.work.wstring());
  EXPECT_EQ(variables[L"KVR_SETUP_INSTALL"], world.install.wstring());
  EXPECT_EQ(variables[L"ProgramFiles(x86)"], world.program_files_x86.wstring());
  EXPECT_EQ(variables[L"ProgramW6432"], world.program_files.wstring());
  // The profile is split across HOMEDRIVE and HOMEPATH; joined, they must name the world's user
  // profile.
  EXPECT_EQ(variables[L"HOMEDRIVE"] + variables[L"HOMEPATH"], world.user_profile.wstring());
}

TEST(World, ProgramsStartedWithItsEnvironmentSeeItsUserFolders) {
  TempFolder temp;
  testbed::World world = testbed::BuildWorld({}, temp.path / L"pc");
  ASSERT_EQ(world.error, "");
  std::wstring command = ToolPath(L"make_world.exe") + L" --user-folders";
  std::wstring block = testbed::WorldEnvironmentBlock(world);
  std::string inside;
  // make_world.exe --user-folders prints the Downloads, Desktop and Documents folders it sees.
  // With the world's block, all three must be the world's own.
  ASSERT_EQ(util::RunProcess(command, block.c_str(), {}, 0x20, nullptr, &inside), 0);
  EXPECT_EQ(inside, "Downloads=" + util::WideToUtf8(world.downloads.wstring()) + "\nDesktop=" +
                        util::WideToUtf8(world.desktop.wstring()) + "\nDocuments=" +
                        util::WideToUtf8(world.documents.wstring()) + "\n");
  // Without the world's environment the user's own folders are named, as before.
  std::string outside;
  // Without the block, the child must name no path under the world's root, and its Downloads must
  // be on C:.
  ASSERT_EQ(util::RunProcess(command, nullptr, {}, 0x20, nullptr, &outside), 0);
  EXPECT_EQ(outside.find(util::WideToUtf8(world.root.wstring())), std::string::npos) << outside;
  EXPECT_NE(outside.find("Downloads=C:\\"), std::string::npos) << outside;
}

TEST(World, ReplacesAnEarlierWorldButNoOtherFolder) {
  TempFolder temp;
  testbed::WorldOptions options;
  options.copies = {Copy(testbed::CopyPlace::Documents, L"old.iso", true)};
  testbed::World first = testbed::BuildWorld(options, temp.path / L"pc");
  ASSERT_EQ(first.error, "");
  ASSERT_TRUE(std::filesystem::exists(first.copies[0]));
  testbed::WorldOptions bare;
  bare.with_package = false;
  // The bare rebuild at the same root lays out no setup folder, and the first world's image copy
  // is gone.
  testbed::World second = testbed::BuildWorld(bare, temp.path / L"pc");
  ASSERT_EQ(second.error, "");
  EXPECT_FALSE(std::filesystem::exists(first.copies[0]));
  EXPECT_FALSE(std::filesystem::exists(second.setup_folder));

  // A root already holding someone's notes is refused with an error, and the notes keep their
  // text.
  ASSERT_TRUE(util::WriteFileText(temp.path / L"mine" / L"notes.txt", "keep"));
  testbed::World refused = testbed::BuildWorld({}, temp.path / L"mine");
  EXPECT_NE(refused.error, "");
  EXPECT_EQ(util::ReadFileText(temp.path / L"mine" / L"notes.txt"), "keep");
}

TEST(World, CommandWritesTheWorldAndItsVariables) {
  TempFolder temp;
  std::filesystem::path root = temp.path / L"pc";
  // The image copy keeps xex version 0. The folder copy, named after --xex-version 1 and
  // --no-bank, gets version 1, 70000 bytes in all and no bank file.
  std::wstring command = ToolPath(L"make_world.exe") + L" " + util::Quote(root.wstring()) +
                         L" --size 70000 --copy downloads:image:K.iso --xex-version 1 --no-bank"
                         L" --copy drive-games:folder:Other";
  std::string output;
  ASSERT_EQ(util::RunProcess(command, nullptr, {}, 0x20, nullptr, &output), 0) << output;
  EXPECT_NE(output.find("KVR_SETUP_SANDBOX=" + util::WideToUtf8((root / L"Sandbox").wstring()) + "\n"),
            std::string::npos)
      << output;
  // The printed variables must contain the whole text of the world.env file written at the root.
  EXPECT_NE(output.find(util::ReadFileText(root / L"world.env")), std::string::npos) << output;
  std::filesystem::path image = root / L"Users" / L"Player" / L"Downloads" / L"K.iso";
  EXPECT_EQ(ImageXexDigest(image), testbed::SampleXexSha1(0));
  std::filesystem::path other = root / L"Drives" / L"D" / L"Games" / L"Other";
  EXPECT_EQ(util::FolderSize(other), 70000u);
  EXPECT_EQ(testbed::Sha1Hex(util::ReadFileText(other / L"Default.xex")), testbed::SampleXexSha1(1));
  EXPECT_FALSE(std::filesystem::exists(other / L"kvr_common.bnk"));

  // An unknown place such as attic makes the command end with 2.
  EXPECT_EQ(util::RunProcess(ToolPath(L"make_world.exe") + L" " + util::Quote(root.wstring()) +
                                 L" --copy attic:image:K.iso",
                             nullptr, {}, 0x20, nullptr, &output),
            2);
}

}  // namespace
