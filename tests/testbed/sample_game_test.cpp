/*
 * Checks the sample game generator. Its folder must be byte-for-byte repeatable and total exactly
 * the requested size, and its Default.xex must match the digest SampleXexSha1 reports for each
 * version. Its image must hold the same files as its folder. Sizes outside kSampleGameMinSize to
 * kSampleGameMaxSize must be refused, with an over-large image refused before any file is made.
 */
#include "lib/sample_game.h"

#include <gtest/gtest.h>

#include "lib/sha1.h"
#include "support/temp_folder.h"
#include "testbed/xdvdfs_checker.h"
#include "util/files.h"
#include "util/text.h"

namespace {

TEST(SampleGame, FolderIsDeterministicAndSizedAsAsked) {
  TempFolder temp;
  // The smallest allowed size, a round size, and one seven bytes past a whole MiB, so sizes need
  // not be aligned.
  for (uint64_t size : {testbed::kSampleGameMinSize, uint64_t{256 * 1024}, uint64_t{3 * 1024 * 1024 + 7}}) {
    SCOPED_TRACE(size);
    testbed::SampleGame game;
    game.data_size = size;
    std::filesystem::path first = temp.path / L"first";
    std::filesystem::path second = temp.path / L"second";
    ASSERT_EQ(testbed::WriteSampleGameFolder(game, first), "");
    ASSERT_EQ(testbed::WriteSampleGameFolder(game, second), "");
    EXPECT_EQ(util::FolderSize(first), size);
    EXPECT_TRUE(std::filesystem::is_regular_file(first / L"Default.xex"));
    EXPECT_TRUE(std::filesystem::is_regular_file(first / L"kvr_common.bnk"));
    EXPECT_TRUE(std::filesystem::is_regular_file(first / L"text" / L"empty.txt"));
    int files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(first)) {
      if (!entry.is_regular_file()) continue;
      ++files;
      // Each file is compared with the same relative path in the second folder, so both runs must
      // give identical bytes.
      std::filesystem::path twin = second / std::filesystem::relative(entry.path(), first);
      EXPECT_EQ(util::ReadFileText(entry.path()), util::ReadFileText(twin)) << entry.path().string();
    }
    EXPECT_GE(files, 10);
    std::filesystem::remove_all(first);
    std::filesystem::remove_all(second);
  }
}

TEST(SampleGame, XexVersionsDifferAndTheDigestIsTheFilesDigest) {
  TempFolder temp;
  // The same bytes on every run and every machine: the digest the sample package accepts.
  EXPECT_EQ(testbed::SampleXexSha1(0), "d197a5c388a9f5656e9730140d874470c2158f99");
  EXPECT_NE(testbed::SampleXex(0), testbed::SampleXex(1));
  EXPECT_EQ(testbed::SampleXex(0).substr(0, 4), "XEX2");
  EXPECT_EQ(testbed::SampleXexSha1(0).size(), 40u);
  EXPECT_NE(testbed::SampleXexSha1(0), testbed::SampleXexSha1(1));
  // A well-known digest shows that the CNG call hashes what it is given.
  EXPECT_EQ(testbed::Sha1Hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");

  testbed::SampleGame other;
  other.xex_version = 3;
  // Without the bank file, the other files must still add up to data_size.
  other.with_bank = false;
  ASSERT_EQ(testbed::WriteSampleGameFolder(other, temp.path), "");
  EXPECT_EQ(testbed::Sha1Hex(util::ReadFileText(temp.path / L"Default.xex")), testbed::SampleXexSha1(3));
  EXPECT_FALSE(std::filesystem::exists(temp.path / L"kvr_common.bnk"));
  EXPECT_EQ(util::FolderSize(temp.path), other.data_size);
}

TEST(SampleGame, ImageHoldsTheSameFilesAsTheFolder) {
  TempFolder temp;
  testbed::SampleGame game;
  game.data_size = 300 * 1024;
  ASSERT_EQ(testbed::WriteSampleGameFolder(game, temp.path / L"folder"), "");
  std::filesystem::path image = temp.path / L"Korvath Eldrune.iso";
  // The same game written as an image with its partition at 0xFD90000.
  ASSERT_EQ(testbed::WriteSampleGameImage(game, image, 0xFD90000), "");

  XdvdfsListing listing = ListXdvdfs(image);
  ASSERT_EQ(listing.partition_offset, 0xFD90000u);
  EXPECT_TRUE(listing.complete);
  EXPECT_EQ(listing.entries.front().path, "Default.xex");
  uint64_t total = 0;
  // Directories must exist in the folder too. File sizes are summed to check that the image holds
  // exactly data_size bytes of content.
  for (const XdvdfsEntry& entry : listing.entries) {
    std::filesystem::path twin = temp.path / L"folder" / util::Utf8ToWide(entry.path);
    if (entry.is_directory) {
      EXPECT_TRUE(std::filesystem::is_directory(twin)) << entry.path;
      continue;
    }
    total += entry.size;
    EXPECT_EQ(ReadAt(image, entry.offset, static_cast<size_t>(entry.size)), util::ReadFileText(twin)) << entry.path;
  }
  EXPECT_EQ(total, game.data_size);
}

TEST(SampleGame, SizesOutOfRangeAreRefused) {
  TempFolder temp;
  testbed::SampleGame tiny;
  tiny.data_size = testbed::kSampleGameMinSize - 1;
  // One byte under the minimum gives an empty tree and an error message.
  EXPECT_TRUE(testbed::SampleGameTree(tiny).empty());
  EXPECT_NE(testbed::WriteSampleGameFolder(tiny, temp.path / L"tiny"), "");
  testbed::SampleGame huge;
  huge.data_size = testbed::kSampleGameMaxSize + 1;
  EXPECT_NE(testbed::WriteSampleGameImage(huge, temp.path / L"huge.iso"), "");
  // An over-large image is refused before any file is made.
  EXPECT_FALSE(std::filesystem::exists(temp.path / L"huge.iso"));
}

}  // namespace
