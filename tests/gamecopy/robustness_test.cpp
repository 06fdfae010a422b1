#include <gtest/gtest.h>

#include <set>

#include "gamecopy/disc_image.h"
#include "lib/image_mutations.h"
#include "support/temp_folder.h"
#include "util/file_system.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kSeed = 20261213;

// The quick share of what the fuzz program runs at scale: every kind of mutation of every base, from
// a fixed seed.
TEST(RobustnessTest, MutatedImagesFailCleanlyAndNeverWriteOutsideTheDestination) {
  TempFolder temp;
  std::mt19937 random(kSeed);
  fs::path image_file = temp.path / L"image.iso";
  fs::path destination = temp.path / L"a" / L"b" / L"c" / L"dest";
  fs::create_directories(destination);
  const std::set<fs::path> expected_outside = {image_file, temp.path / L"a", temp.path / L"a" / L"b",
                                               temp.path / L"a" / L"b" / L"c"};
  struct Share {
    testbed::MutationBaseKind base;
    int rounds;
  };
  const Share shares[] = {{testbed::kBaseSmall, 1750}, {testbed::kBaseDeep, 140}, {testbed::kBaseWide, 14}};
  int opened[testbed::kMutationBaseKinds][testbed::kMutationKinds] = {};
  int extracted[testbed::kMutationBaseKinds] = {};
  for (const Share& share : shares) {
    const testbed::MutationBase base = testbed::MakeMutationBase(temp.path / L"base.iso", share.base);
    ASSERT_EQ(base.error, "");
    fs::remove(temp.path / L"base.iso");
    for (int round = 0; round < share.rounds; ++round) {
      auto kind = static_cast<testbed::MutationKind>(round % testbed::kMutationKinds);
      testbed::MutatedImage mutated = testbed::WriteMutatedImage(base, kind, random, image_file);
      ASSERT_EQ(mutated.error, "");
      SCOPED_TRACE("base " + std::to_string(share.base) + ", round " + std::to_string(round) + ": " + mutated.what);

      gamecopy::DiscImage image;
      std::string message;
      bool ok = image.Open(image_file, message);
      ASSERT_FALSE(ok && testbed::IsRefusedKind(kind)) << "a table that must be refused was accepted";
      if (!ok) {
        ASSERT_TRUE(testbed::IsOpenFailure(message)) << message;
        continue;
      }
      ASSERT_FALSE(image.entries.empty());
      ASSERT_LE(image.entries.size(), 200000u);
      ++opened[share.base][kind];
      std::atomic<bool> cancel{false};
      if (image.ExtractTo(destination, {}, [](uint64_t, uint64_t) {}, cancel, message)) {
        ++extracted[share.base];
      } else {
        ASSERT_TRUE(testbed::IsExtractFailure(message)) << message;
      }
      ASSERT_EQ(testbed::EverythingOutside(temp.path, destination), expected_outside);
      ASSERT_TRUE(util::RemoveTree(destination).ok);
    }
  }
  // The mutations must leave enough images readable for the reader's limits and the extraction to be
  // exercised at all; a folder pointing back is never read, but a root or folder pointing at a
  // table nobody else uses is.
  int per_kind = shares[0].rounds / testbed::kMutationKinds;
  EXPECT_GT(opened[testbed::kBaseSmall][testbed::kMutateTableBytes], per_kind / 10);
  EXPECT_GT(opened[testbed::kBaseSmall][testbed::kMutateTablePointer], 0);
  EXPECT_GT(opened[testbed::kBaseSmall][testbed::kMutateFilePointer], per_kind / 2);
  EXPECT_GT(extracted[testbed::kBaseSmall], shares[0].rounds / 20);
  EXPECT_GT(extracted[testbed::kBaseDeep], 0);
  EXPECT_GT(extracted[testbed::kBaseWide], 0);
  for (const Share& share : shares) {
    std::printf("base %d: %d of %d mutated images extracted; opened by kind:", share.base, extracted[share.base],
                share.rounds);
    for (int count : opened[share.base]) std::printf(" %d", count);
    std::printf("\n");
  }
}

}  // namespace
