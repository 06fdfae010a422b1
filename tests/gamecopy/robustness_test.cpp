#include <gtest/gtest.h>

#include <set>

#include "gamecopy/disc_image.h"
#include "lib/image_mutations.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kSeed = 20261213;

const std::set<std::string> kOpenMessages = {"The file could not be opened.", "Not an Xbox 360 disc image.",
                                             "The disc image is damaged (its file table could not be read)."};

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

bool IsExtractMessage(const std::string& message) {
  return StartsWith(message, "The disc image is cut short: ") || StartsWith(message, "Could not write ");
}

// The quick share of what the fuzz program runs at scale: every kind of mutation, from a fixed seed.
TEST(RobustnessTest, MutatedImagesFailCleanlyAndNeverWriteOutsideTheDestination) {
  TempFolder temp;
  std::mt19937 random(kSeed);
  fs::path image_file = temp.path / L"image.iso";
  fs::path destination = temp.path / L"a" / L"b" / L"c" / L"dest";
  const testbed::MutationBase base = testbed::MakeMutationBase(temp.path / L"base.iso");
  ASSERT_EQ(base.error, "");
  ASSERT_EQ(base.tables.size(), 4u);
  fs::remove(temp.path / L"base.iso");
  fs::create_directories(destination);
  const std::set<fs::path> expected_outside = {image_file, temp.path / L"a", temp.path / L"a" / L"b",
                                               temp.path / L"a" / L"b" / L"c"};

  int opened[testbed::kMutationKinds] = {};
  int extracted = 0;
  const int kRounds = 1800;
  for (int round = 0; round < kRounds; ++round) {
    auto kind = static_cast<testbed::MutationKind>(round % testbed::kMutationKinds);
    testbed::MutatedImage mutated = testbed::WriteMutatedImage(base, kind, random, image_file);
    ASSERT_EQ(mutated.error, "");
    SCOPED_TRACE("round " + std::to_string(round) + ": " + mutated.what);

    gamecopy::DiscImage image;
    std::string message;
    bool ok = image.Open(image_file, message);
    ASSERT_FALSE(ok && kind == testbed::kMutateHostileName) << "a hostile name was accepted";
    if (!ok) {
      ASSERT_EQ(kOpenMessages.count(message), 1u) << message;
      continue;
    }
    ASSERT_FALSE(image.entries.empty());
    ASSERT_LE(image.entries.size(), 200000u);
    ++opened[kind];
    std::atomic<bool> cancel{false};
    if (image.ExtractTo(destination, {}, [](uint64_t, uint64_t) {}, cancel, message)) {
      ++extracted;
    } else {
      ASSERT_TRUE(IsExtractMessage(message)) << message;
    }
    ASSERT_EQ(testbed::EverythingOutside(temp.path, destination), expected_outside);
    std::error_code ignored;
    fs::remove_all(destination, ignored);
  }
  // The mutations must leave enough images readable for the reader's limits and the extraction to be
  // exercised at all; a folder pointing back is never read, but a root or folder pointing at a
  // table nobody else uses is.
  int per_kind = kRounds / testbed::kMutationKinds;
  EXPECT_GT(opened[testbed::kMutateTableBytes], per_kind / 10);
  EXPECT_GT(opened[testbed::kMutateTablePointer], 0);
  EXPECT_GT(opened[testbed::kMutateFilePointer], per_kind / 2);
  EXPECT_GT(extracted, kRounds / 20);
  std::printf("%d of %d mutated images extracted; opened by kind:", extracted, kRounds);
  for (int count : opened) std::printf(" %d", count);
  std::printf("\n");
}

}  // namespace
