#include <gtest/gtest.h>

#include <random>
#include <set>

#include "gamecopy/disc_image.h"
#include "lib/disc_image_writer.h"
#include "support/temp_folder.h"
#include "util/files.h"

namespace {

namespace fs = std::filesystem;
using testbed::DiscFile;
using testbed::DiscFolder;
using testbed::DiscNode;

constexpr uint32_t kSeed = 20261213;

const std::set<std::string> kOpenMessages = {"The file could not be opened.", "Not an Xbox 360 disc image.",
                                             "The disc image is damaged (its file table could not be read)."};

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

bool IsExtractMessage(const std::string& message) {
  return StartsWith(message, "The disc image is cut short: ") || StartsWith(message, "Could not write ");
}

// What an image is made of, and where its descriptor and folder tables lie.
struct Base {
  std::string bytes;
  std::vector<std::pair<uint64_t, uint64_t>> regions;  // offset, size
};

Base MakeBase(const fs::path& file) {
  testbed::DiscImageSpec spec;
  spec.root = {DiscFile("Default.xex", "xex"),
               DiscFolder("media", {DiscFile("a.bin", std::string(5000, 'a')), DiscFolder("empty", {}),
                                    DiscFolder("deep", {DiscFile("b.bin", "b"), DiscFile("c.bin", "cc")})}),
               DiscFile("kvr_common.bnk", std::string(3000, 'k')), DiscFile("zero", "")};
  testbed::DiscImageResult written = testbed::WriteDiscImage(spec, file);
  EXPECT_EQ(written.error, "");
  Base base;
  base.bytes = util::ReadFileText(file);
  uint64_t descriptor = 0x10000;
  base.regions.push_back({descriptor, 32});
  const unsigned char* root = reinterpret_cast<const unsigned char*>(base.bytes.data() + descriptor + 20);
  uint64_t root_sector = root[0] | (root[1] << 8) | (root[2] << 16) | (static_cast<uint64_t>(root[3]) << 24);
  base.regions.push_back({root_sector * 2048, 2048});
  for (const testbed::DiscWrittenEntry& entry : written.entries) {
    if (entry.is_directory && entry.size > 0) base.regions.push_back({entry.offset, entry.size});
  }
  return base;
}

// A random tree holding one name that could leave the destination or name a stream.
testbed::DiscImageSpec HostileSpec(std::mt19937& random) {
  const std::string hostile[] = {"..", ".", "..\\..\\escaped", "../../escaped", "C:\\escaped", "a:stream",
                                 std::string("x\0y", 3), "line\nbreak", "\x1b[0m", "\\\\server\\share"};
  DiscNode bad = DiscFile(hostile[random() % std::size(hostile)], "evil");
  if (random() % 2) bad = DiscFolder(bad.name, {DiscFile("inside", "evil")});
  std::vector<DiscNode> media = {DiscFile("a.bin", "a"), DiscFile("b.bin", "b")};
  media.insert(media.begin() + random() % (media.size() + 1), bad);
  testbed::DiscImageSpec spec;
  spec.root = {DiscFile("Default.xex", "xex"), DiscFolder("media", media)};
  if (random() % 2) spec.root = {DiscFile("Default.xex", "xex"), bad, DiscFolder("media", {})};
  return spec;
}

// Everything below `folder` that is not inside `destination`.
std::set<fs::path> OutsideOf(const fs::path& folder, const fs::path& destination) {
  std::set<fs::path> found;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path() == destination) {
      it.disable_recursion_pending();
      continue;
    }
    found.insert(it->path());
  }
  return found;
}

TEST(RobustnessTest, MutatedImagesFailCleanlyAndNeverWriteOutsideTheDestination) {
  TempFolder temp;
  std::mt19937 random(kSeed);
  fs::path image_file = temp.path / L"image.iso";
  fs::path destination = temp.path / L"a" / L"b" / L"c" / L"dest";
  const Base base = MakeBase(temp.path / L"base.iso");
  fs::remove(temp.path / L"base.iso");
  fs::create_directories(destination);
  const std::set<fs::path> expected_outside = {image_file, temp.path / L"a", temp.path / L"a" / L"b",
                                               temp.path / L"a" / L"b" / L"c"};

  int opened = 0;
  int extracted = 0;
  const int kRounds = 2000;
  for (int round = 0; round < kRounds; ++round) {
    int kind = round % 6;
    std::string what;
    if (kind == 5) {
      testbed::DiscImageSpec spec = HostileSpec(random);
      ASSERT_EQ(testbed::WriteDiscImage(spec, image_file).error, "");
      what = "hostile name";
    } else {
      std::string bytes = base.bytes;
      if (kind == 4) {
        bytes.resize(random() % bytes.size());
        what = "truncated at " + std::to_string(bytes.size());
      } else {
        // Flipped bytes in the descriptor (kind 0) or the folder tables, a few at a time.
        const auto& region = kind == 0 ? base.regions[0] : base.regions[1 + random() % (base.regions.size() - 1)];
        int flips = 1 + random() % 4;
        for (int i = 0; i < flips; ++i) {
          uint64_t at = region.first + random() % region.second;
          bytes[at] = static_cast<char>(bytes[at] ^ (1 + random() % 255));
          what += std::to_string(at) + " ";
        }
      }
      ASSERT_TRUE(util::WriteFileText(image_file, bytes));
    }
    SCOPED_TRACE("round " + std::to_string(round) + ": " + what);

    gamecopy::DiscImage image;
    std::string message;
    bool ok = image.Open(image_file, message);
    ASSERT_FALSE(ok && kind == 5) << "a hostile name was accepted";
    if (!ok) {
      ASSERT_EQ(kOpenMessages.count(message), 1u) << message;
      continue;
    }
    ASSERT_FALSE(image.entries.empty());
    ASSERT_LE(image.entries.size(), 200000u);
    ++opened;
    std::atomic<bool> cancel{false};
    if (image.ExtractTo(destination, {}, [](uint64_t, uint64_t) {}, cancel, message)) {
      ++extracted;
    } else {
      ASSERT_TRUE(IsExtractMessage(message)) << message;
    }
    ASSERT_EQ(OutsideOf(temp.path, destination), expected_outside);
    std::error_code ignored;
    fs::remove_all(destination, ignored);
  }
  // The mutations must leave enough images readable for extraction to be exercised at all.
  EXPECT_GT(opened, kRounds / 10);
  EXPECT_GT(extracted, kRounds / 20);
  std::printf("%d of %d mutated images opened, %d extracted\n", opened, kRounds, extracted);
}

// Names Windows shortens (trailing dots and spaces) are allowed in a table, but must still stay
// inside the destination when they are written.
TEST(RobustnessTest, NamesWindowsShortensStayInside) {
  for (const char* name : {"...", "....", "a.", "a ", " ", ". .", "CON", "nul.txt"}) {
    for (bool folder : {false, true}) {
      TempFolder temp;
      fs::path image_file = temp.path / L"image.iso";
      fs::path destination = temp.path / L"a" / L"dest";
      DiscNode node = folder ? DiscFolder(name, {DiscFile("inside", "x")}) : DiscFile(name, "x");
      testbed::DiscImageSpec spec;
      spec.root = {DiscFile("Default.xex", "xex"), DiscFolder("media", {node})};
      ASSERT_EQ(testbed::WriteDiscImage(spec, image_file).error, "");
      gamecopy::DiscImage image;
      std::string message;
      ASSERT_TRUE(image.Open(image_file, message)) << name;
      std::atomic<bool> cancel{false};
      if (!image.ExtractTo(destination, {}, [](uint64_t, uint64_t) {}, cancel, message)) {
        EXPECT_TRUE(IsExtractMessage(message)) << message;
      }
      EXPECT_EQ(OutsideOf(temp.path, destination), (std::set<fs::path>{image_file, temp.path / L"a"})) << name;
    }
  }
}

}  // namespace
