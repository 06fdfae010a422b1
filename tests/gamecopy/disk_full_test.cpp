#include <gtest/gtest.h>

#include "gamecopy/disc_image.h"
#include "host_drive.h"
#include "lib/disc_image_writer.h"
#include "support/temp_folder.h"
#include "util/file_system.h"
#include "util/files.h"
#include "util/text.h"

namespace {

namespace fs = std::filesystem;

TEST(DiskFullTest, RunningOutOfRoomKeepsTheFilesCompletedBefore) {
  SKIP_UNLESS_WINE(SmallDrive::kNeeds);
  SmallDrive drive;
  if (!drive.refused.empty()) GTEST_SKIP() << "No small drive: " << drive.refused;
  TempFolder temp;
  testbed::DiscImageSpec spec;
  spec.root = {testbed::DiscFile("Default.xex", "xex"), testbed::DiscGeneratedFile("a.bin", 1 << 20, 1),
               testbed::DiscGeneratedFile("b.bin", 1 << 20, 2), testbed::DiscGeneratedFile("big.bin", 6 << 20, 3)};
  fs::path image_file = temp.path / L"game.iso";
  ASSERT_EQ(testbed::WriteDiscImage(spec, image_file).error, "");
  gamecopy::DiscImage image;
  std::string message;
  ASSERT_TRUE(image.Open(image_file, message)) << message;

  fs::path game = drive.root / L"game";
  std::atomic<bool> cancel{false};
  EXPECT_FALSE(image.ExtractTo(game, {}, [](uint64_t, uint64_t) {}, cancel, message));
  EXPECT_EQ(message, "Could not write " + util::WideToUtf8((game / L"big.bin").wstring()) + ": " +
                         util::ErrorText(ERROR_DISK_FULL));
  EXPECT_FALSE(fs::exists(game / L"big.bin"));
  EXPECT_EQ(util::ReadFileText(game / L"Default.xex"), "xex");
  for (auto [name, seed] : {std::pair{L"a.bin", 1}, std::pair{L"b.bin", 2}}) {
    std::string expected(1 << 20, '\0');
    testbed::FillGenerated(seed, 0, expected.data(), expected.size());
    EXPECT_TRUE(util::ReadFileText(game / name) == expected);
  }
}

}  // namespace
