#include "install/location.h"

#include <gtest/gtest.h>

#include "install_env.h"
#include "support/wine_host.h"
#include "util/env.h"
#include "util/text.h"

namespace {

constexpr uint64_t kGiB = 1024ull * 1024 * 1024;

TEST(LocationTest, TheInternalFixedDriveWithTheMostFreeSpaceIsProposed) {
  struct Case {
    const char* what;
    std::vector<install::DriveFacts> drives;
    const wchar_t* root;
  };
  const Case cases[] = {
      {"larger fixed drive", {{L"C:\\", DRIVE_FIXED, 20 * kGiB}, {L"D:\\", DRIVE_FIXED, 200 * kGiB}}, L"D:\\"},
      {"a larger stick is no place for a game",
       {{L"C:\\", DRIVE_FIXED, 20 * kGiB}, {L"D:\\", DRIVE_FIXED, 200 * kGiB}, {L"E:\\", DRIVE_REMOVABLE, 1024 * kGiB}},
       L"D:\\"},
      {"equal space: the earlier letter", {{L"D:\\", DRIVE_FIXED, 50 * kGiB}, {L"E:\\", DRIVE_FIXED, 50 * kGiB}}, L"D:\\"},
      {"network, optical and RAM drives are skipped",
       {{L"D:\\", DRIVE_FIXED, 1}, {L"E:\\", DRIVE_REMOTE, kGiB}, {L"F:\\", DRIVE_CDROM, kGiB}, {L"G:\\", DRIVE_RAMDISK, kGiB}},
       L"D:\\"},
      {"free space unknown", {{L"D:\\", DRIVE_FIXED, std::nullopt}, {L"E:\\", DRIVE_FIXED, 5}}, L"E:\\"},
      {"no fixed drive answers", {{L"D:\\", DRIVE_FIXED, std::nullopt}, {L"E:\\", DRIVE_REMOVABLE, kGiB}}, L"C:\\"},
      {"a full drive is not better than none", {{L"D:\\", DRIVE_FIXED, 0}}, L"C:\\"},
      {"no drives", {}, L"C:\\"},
      // A USB or card disk says it is fixed, but the game and its saves would go wherever that disk goes.
      {"a roomier USB disk is passed over",
       {{L"C:\\", DRIVE_FIXED, 20 * kGiB, BusTypeNvme}, {L"E:\\", DRIVE_FIXED, 4096 * kGiB, BusTypeUsb}}, L"C:\\"},
      {"FireWire, SD and MMC disks too",
       {{L"D:\\", DRIVE_FIXED, 20 * kGiB, BusTypeSata},
        {L"E:\\", DRIVE_FIXED, 900 * kGiB, BusType1394},
        {L"F:\\", DRIVE_FIXED, 900 * kGiB, BusTypeSd},
        {L"G:\\", DRIVE_FIXED, 900 * kGiB, BusTypeMmc}},
       L"D:\\"},
      {"a disk whose bus could not be asked counts as internal",
       {{L"C:\\", DRIVE_FIXED, 20 * kGiB, BusTypeSata}, {L"D:\\", DRIVE_FIXED, 200 * kGiB, BusTypeUnknown}}, L"D:\\"},
      {"internal buses of every kind",
       {{L"C:\\", DRIVE_FIXED, 20 * kGiB, BusTypeSata}, {L"D:\\", DRIVE_FIXED, 30 * kGiB, BusTypeRAID},
        {L"E:\\", DRIVE_FIXED, 40 * kGiB, BusTypeSas}, {L"F:\\", DRIVE_FIXED, 50 * kGiB, BusTypeScsi}},
       L"F:\\"},
      {"only external disks: C:",
       {{L"D:\\", DRIVE_FIXED, 200 * kGiB, BusTypeUsb}, {L"E:\\", DRIVE_FIXED, 300 * kGiB, BusTypeSd}}, L"C:\\"},
  };
  for (const Case& c : cases) EXPECT_EQ(install::RoomiestFixedDrive(c.drives), c.root) << c.what;
}

TEST(LocationTest, DefaultInstallFolderIsGamesOnAnExistingFixedDrive) {
  std::filesystem::path folder = install::DefaultInstallFolder();
  EXPECT_EQ(folder.filename(), L"Korvath Eldrune");
  EXPECT_EQ(folder.parent_path().filename(), L"Games");
  std::wstring root = folder.root_path().wstring();
  bool listed = false;
  for (const install::DriveFacts& drive : install::ExistingDrives()) {
    EXPECT_GE(drive.root[0], L'C');
    // Only fixed drives are asked for their free space and their bus.
    if (drive.type != DRIVE_FIXED) {
      EXPECT_FALSE(drive.free.has_value()) << util::WideToUtf8(drive.root);
      EXPECT_EQ(drive.bus, BusTypeUnknown) << util::WideToUtf8(drive.root);
    }
    if (drive.root == root) listed = drive.type == DRIVE_FIXED || root == L"C:\\";
  }
  EXPECT_TRUE(listed) << util::WideToUtf8(root);
}

// The drives of this prefix are mapped by tests/install/drives.sh, which mounts file systems of
// different sizes and names the letter it expects here.
TEST(LocationTest, MappedDrivesProposeTheRoomiestFixedOne) {
  SKIP_UNLESS_WINE("tmpfs mounts linked as drives of the prefix by tests/install/drives.sh on the host");
  std::wstring expected = util::GetEnv(L"KVR_INSTALL_TEST_EXPECT_DRIVE");
  if (expected.empty()) GTEST_SKIP() << "runs only from drives.sh, which maps the drives";
  std::wstring unexpected = util::GetEnv(L"KVR_INSTALL_TEST_SMALLER_DRIVE");
  std::vector<install::DriveFacts> drives = install::ExistingDrives();
  bool saw_smaller = false;
  for (const install::DriveFacts& drive : drives) saw_smaller = saw_smaller || drive.root == unexpected;
  EXPECT_TRUE(saw_smaller) << "the smaller mapped drive must be seen and passed over";
  EXPECT_EQ(install::DefaultInstallFolder(), std::filesystem::path(expected) / L"Games" / L"Korvath Eldrune");
}

TEST(LocationTest, DefaultBuildFolderIsInTheDataFolder) {
  EXPECT_EQ(install::DefaultBuildFolder(), TestSandbox() / L"local" / L"build");
}

TEST(LocationTest, FolderWarnings) {
  const std::string blocked = "Windows does not let programs write here, and the game keeps its saves in its own folder.";
  const std::string moved = "Windows (Controlled folder access) or OneDrive can block or move the game's files here.";
  struct Case {
    const wchar_t* folder;
    const std::string& warning;
  };
  const std::string none;
  const Case cases[] = {
      {L"C:\\Program Files (x86)\\Game", blocked},
      {L"C:\\PROGRAM FILES\\Game", blocked},
      {L"C:\\Windows", blocked},
      {L"C:\\Users\\Ann\\OneDrive - Work\\Games", moved},
      {L"C:\\Users\\Ann\\Documents\\Games", moved},
      {L"C:\\Users\\Ann\\Pictures", moved},
      {L"C:\\Users\\Ann\\Desktop\\Korvath Eldrune", moved},
      {L"C:\\Windows\\OneDrive", blocked},
      {L"D:\\Games\\Korvath Eldrune", none},
      {L"C:/Program Files/x", none},
      {L"D:\\MyDocuments\\x", none},
      {L"D:\\Windowsill\\x", none},
      {L"D:\\\u00c9CRAN\\Desktop", moved},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(install::InstallFolderWarning(c.folder), c.warning) << util::WideToUtf8(c.folder);
  }
}

}  // namespace
