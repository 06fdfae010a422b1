#include "util/disk_space.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "support/temp_folder.h"
#include "util/text.h"

namespace {

TEST(DiskSpaceTest, MissingFolderReportsItsNearestExistingParent) {
  TempFolder temp;
  util::DiskSpaceInfo existing = util::DiskSpace(temp.path);
  util::DiskSpaceInfo missing = util::DiskSpace(temp.path / L"not" / L"yet" / L"there");
  ASSERT_GT(existing.total, 0u);
  EXPECT_EQ(missing.total, existing.total);
  EXPECT_LE(missing.free, missing.total);
  EXPECT_GT(missing.free, 0u);
  EXPECT_EQ(missing.drive, util::WideToUtf8(temp.path.root_name().wstring()));
  EXPECT_EQ(missing.drive.size(), 2u);
  EXPECT_EQ(missing.drive[1], ':');
}

TEST(DiskSpaceTest, MatchesTheSystemsAnswerForTheVolume) {
  TempFolder temp;
  ULARGE_INTEGER available{}, total{};
  ASSERT_TRUE(GetDiskFreeSpaceExW(temp.path.c_str(), &available, &total, nullptr));
  util::DiskSpaceInfo info = util::DiskSpace(temp.path / L"new");
  EXPECT_EQ(info.total, total.QuadPart);
  // Other programs write to the disk meanwhile; the figures must still be of the same volume.
  EXPECT_NEAR(static_cast<double>(info.free), static_cast<double>(available.QuadPart), 512.0 * 1024 * 1024);
}

TEST(DiskSpaceTest, UnreachableDriveGivesZeroSizes) {
  util::DiskSpaceInfo info = util::DiskSpace(L"Q:\\nowhere\\at\\all");
  EXPECT_EQ(info.free, 0u);
  EXPECT_EQ(info.total, 0u);
  EXPECT_EQ(info.drive, "Q:");
}

}  // namespace
