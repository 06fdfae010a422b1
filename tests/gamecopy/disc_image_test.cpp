#include "gamecopy/disc_image.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdio>

#include "lib/disc_image_writer.h"
#include "support/heap_meter.h"
#include "support/temp_folder.h"
#include "util/file_system.h"
#include "util/files.h"
#include "util/text.h"

namespace {

namespace fs = std::filesystem;
using gamecopy::DiscImage;
using testbed::DiscFile;
using testbed::DiscFolder;
using testbed::DiscNode;

const char kDamaged[] = "The disc image is damaged (its file table could not be read).";

std::vector<DiscNode> SampleTree() {
  return {DiscFile("Default.xex", "xex bytes"),
          DiscFolder("media", {DiscFile("intro.bik", std::string(5000, 'i')), DiscFolder("empty", {}),
                               DiscFolder("sub", {DiscFile("deep.bin", "deep")})}),
          DiscFile("kvr_common.bnk", std::string(3000, 'b')), DiscFile("zero.dat", "")};
}

// Opens the image and expects the reader to list exactly what was written, in the same order.
void ExpectListsWhatWasWritten(const fs::path& file, const testbed::DiscImageResult& written, uint64_t partition) {
  DiscImage image;
  std::string message;
  ASSERT_TRUE(image.Open(file, message)) << message;
  EXPECT_EQ(image.path, file);
  EXPECT_EQ(image.partition_offset, partition);
  ASSERT_EQ(image.entries.size(), written.entries.size());
  uint64_t total = 0;
  for (size_t i = 0; i < image.entries.size(); ++i) {
    const gamecopy::DiscEntry& entry = image.entries[i];
    EXPECT_EQ(image.PathOf(entry), written.entries[i].path);
    EXPECT_EQ(entry.offset, written.entries[i].offset) << image.PathOf(entry);
    EXPECT_GE(entry.offset, partition) << image.PathOf(entry);
    EXPECT_EQ(entry.size, written.entries[i].size) << image.PathOf(entry);
    EXPECT_EQ(entry.is_directory, written.entries[i].is_directory) << image.PathOf(entry);
    if (!entry.is_directory) total += entry.size;
  }
  EXPECT_EQ(image.total_size, total);
  EXPECT_EQ(image.total_size, 9u + 5000u + 4u + 3000u);
}

TEST(DiscImageTest, OpensAtEveryPartitionOffset) {
  for (uint64_t partition : testbed::kDiscPartitionOffsets) {
    TempFolder temp;
    testbed::DiscImageSpec spec;
    spec.root = SampleTree();
    spec.partition_offset = partition;
    fs::path file = temp.path / L"game.iso";
    testbed::DiscImageResult written = testbed::WriteDiscImage(spec, file);
    ASSERT_EQ(written.error, "");
    ExpectListsWhatWasWritten(file, written, partition);
  }
}

TEST(DiscImageTest, GarbageAtEarlierCandidatesIsPassedOver) {
  TempFolder temp;
  testbed::DiscImageSpec spec;
  spec.root = SampleTree();
  spec.partition_offset = 0x2080000;
  spec.noise_before_partition = true;
  fs::path file = temp.path / L"game.iso";
  testbed::DiscImageResult written = testbed::WriteDiscImage(spec, file);
  ASSERT_EQ(written.error, "");
  ExpectListsWhatWasWritten(file, written, 0x2080000);
}

TEST(DiscImageTest, FillerJumpsToTheNextSector) {
  TempFolder temp;
  std::vector<DiscNode> files;
  // Records of 14 + 30 bytes: the first sector holds 46 of them, the rest follow after filler.
  for (int i = 0; i < 150; ++i) files.push_back(DiscFile(util::Format("file_with_a_long_name_%08d", i), "x"));
  testbed::DiscImageSpec spec;
  spec.root = {DiscFolder("many", files), DiscFile("after", "y")};
  fs::path file = temp.path / L"game.iso";
  testbed::DiscImageResult written = testbed::WriteDiscImage(spec, file);
  ASSERT_EQ(written.error, "");
  // The table must really contain filler where the first sector ends.
  std::string bytes = util::ReadFileText(file);
  uint64_t table = written.entries[0].offset;
  size_t last_in_sector = table + 45 * 44;
  EXPECT_EQ(bytes.substr(last_in_sector + 44, 2), "\xFF\xFF");

  DiscImage image;
  std::string message;
  ASSERT_TRUE(image.Open(file, message)) << message;
  ASSERT_EQ(image.entries.size(), 152u);
  EXPECT_EQ(image.PathOf(image.entries[150]), "many\\file_with_a_long_name_00000149");
  EXPECT_EQ(image.PathOf(image.entries[151]), "after");
}

TEST(DiscImageTest, NameRunningPastItsTableEndsThatTableOnly) {
  TempFolder temp;
  testbed::DiscImageSpec spec;
  DiscNode folder = DiscFolder("short", {DiscFile("a", "1"), DiscFile("b", "2"), DiscFile("last_name", "3")});
  folder.name_past_table = true;
  spec.root = {folder, DiscFile("Default.xex", "x")};
  fs::path file = temp.path / L"game.iso";
  ASSERT_EQ(testbed::WriteDiscImage(spec, file).error, "");
  DiscImage image;
  std::string message;
  ASSERT_TRUE(image.Open(file, message)) << message;
  std::vector<std::string> paths;
  for (const gamecopy::DiscEntry& entry : image.entries) paths.push_back(image.PathOf(entry));
  EXPECT_EQ(paths, (std::vector<std::string>{"short", "short\\a", "short\\b", "Default.xex"}));
}

TEST(DiscImageTest, FoldersBelowDepthSixteenAreListedButNotRead) {
  for (int levels : {16, 17}) {
    TempFolder temp;
    testbed::DiscImageSpec spec;
    spec.root = {testbed::DiscFolderChain(levels, {DiscFile("inner.bin", "in")})};
    fs::path file = temp.path / L"game.iso";
    ASSERT_EQ(testbed::WriteDiscImage(spec, file).error, "");
    DiscImage image;
    std::string message;
    ASSERT_TRUE(image.Open(file, message)) << message;
    std::string deepest = "d1";
    for (int i = 2; i <= levels; ++i) deepest += "\\d" + std::to_string(i);
    if (levels == 16) {
      ASSERT_EQ(image.entries.size(), 17u);
      EXPECT_EQ(image.PathOf(image.entries.back()), deepest + "\\inner.bin");
    } else {
      ASSERT_EQ(image.entries.size(), 17u);
      EXPECT_EQ(image.PathOf(image.entries.back()), deepest);
      EXPECT_TRUE(image.entries.back().is_directory);
    }
  }
}

TEST(DiscImageTest, AtMostTwoHundredThousandEntries) {
  TempFolder temp;
  DiscImage image;
  std::string message;
  ASSERT_EQ(testbed::WriteManyEntriesImage(temp.path / L"full.iso", 200000).error, "");
  EXPECT_TRUE(image.Open(temp.path / L"full.iso", message)) << message;
  EXPECT_EQ(image.entries.size(), 200000u);
  ASSERT_EQ(testbed::WriteManyEntriesImage(temp.path / L"over.iso", 200001).error, "");
  EXPECT_FALSE(image.Open(temp.path / L"over.iso", message));
  EXPECT_EQ(message, kDamaged);
}

TEST(DiscImageTest, FailureMessages) {
  TempFolder temp;
  struct Case {
    const char* name;
    std::string contents;  // empty: write the described image instead
    testbed::DiscImageSpec spec;
    const char* message;
  };
  testbed::DiscImageSpec cut_table;
  cut_table.root = SampleTree();
  cut_table.cut_in_table = std::string("media");
  testbed::DiscImageSpec no_entries;
  testbed::DiscImageSpec short_root;
  short_root.root = SampleTree();
  short_root.cut_in_table = std::string("");
  std::vector<Case> cases = {
      {"text.iso", std::string(300000, 't'), {}, "Not an Xbox 360 disc image."},
      {"tiny.iso", "MICROSOFT*XBOX*MEDIA", {}, "Not an Xbox 360 disc image."},
      {"cut_table.iso", "", cut_table, kDamaged},
      {"cut_root.iso", "", short_root, kDamaged},
      {"no_entries.iso", "", no_entries, kDamaged},
  };
  for (const Case& c : cases) {
    fs::path file = temp.path / c.name;
    if (c.contents.empty()) {
      ASSERT_EQ(testbed::WriteDiscImage(c.spec, file).error, "") << c.name;
    } else {
      util::WriteFileText(file, c.contents);
    }
    DiscImage image;
    std::string message;
    EXPECT_FALSE(image.Open(file, message)) << c.name;
    EXPECT_EQ(message, c.message) << c.name;
  }
  DiscImage image;
  std::string message;
  EXPECT_FALSE(image.Open(temp.path / L"missing.iso", message));
  EXPECT_EQ(message, "The file could not be opened: " + util::ErrorText(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(image.path, temp.path / L"missing.iso");
  EXPECT_TRUE(image.entries.empty());
}

// Writes the image and expects opening it to call it damaged.
void ExpectDamaged(const std::vector<DiscNode>& root, const std::string& what) {
  TempFolder temp;
  testbed::DiscImageSpec spec;
  spec.root = root;
  fs::path file = temp.path / L"game.iso";
  ASSERT_EQ(testbed::WriteDiscImage(spec, file).error, "") << what;
  DiscImage image;
  std::string message;
  EXPECT_FALSE(image.Open(file, message)) << what;
  EXPECT_EQ(message, kDamaged) << what;
}

TEST(DiscImageTest, HostileNamesMakeTheTableDamaged) {
  const std::string names[] = {".", "..", "a\\b", "a/b", "c:x", "stream:$DATA", std::string("a\0b", 3),
                               "tab\there", "bell\x07", "del\x7F", "COM1.bin", "nul", "Lpt\xC2\xB2.txt", "media.",
                               "media ", "why?", "a*b", "<a>", "say\"hi\"", "a|b"};
  for (const std::string& name : names) {
    for (bool nested : {false, true}) {
      DiscNode hostile = DiscFile(name, "evil");
      ExpectDamaged({DiscFile("Default.xex", "x"), nested ? DiscFolder("media", {hostile}) : hostile}, name);
    }
  }
}

TEST(DiscImageTest, NamesWindowsTreatsSpecially) {
  struct Case {
    std::string name;
    bool safe;
  };
  const Case cases[] = {
      // Device names, alone or with any extension, in any letter case, with spaces before the dot.
      {"CON", false}, {"con", false}, {"Prn.txt", false}, {"aux.tar.gz", false}, {"NUL", false}, {"nul .bin", false},
      {"COM1", false}, {"com9.bin", false}, {"LPT1", false}, {"lpt5.dat", false}, {"COM\xC2\xB9", false},
      {"lpt\xC2\xB2.x", false}, {"LPT\xC2\xB3", false}, {"COM0", false}, {"lpt0.txt", false},
      // Names that only look like one.
      {"CONSOLE", true}, {"con_data.bin", true}, {"icon.png", true}, {"COM10", true}, {"LPT", true},
      {"COM1a.bin", true}, {"com\xC2\xB4", true}, {"aux2", true}, {"nul_", true}, {".con", true}, {"x.COM1", true},
      // Trailing dots and spaces, which Windows drops.
      {"a.", false}, {"a ", false}, {"...", false}, {" ", false}, {"a. ", false}, {"a .b", true}, {" a", true},
      {".hidden", true},
      // Characters Windows refuses in names, control bytes, separators and stream colons.
      {"a<b", false}, {"a>b", false}, {"a\"b", false}, {"a|b", false}, {"a?b", false}, {"a*b", false},
      {std::string("a\0b", 3), false}, {"a\x01", false}, {"a\x1F", false}, {"a\\b", false}, {"a/b", false},
      {"a:b", false}, {"a\x7F", false}, {".", false}, {"..", false}, {"", false},
      // Shaped like the short alias Windows gives a long name, which opens that long name's file.
      {"LONGFI~1.BIN", false}, {"longfi~1.bin", false}, {"PROGRA~1", false}, {"LONG~PD1.BIN", false},
      {"AB12~1.TXT", false}, {"~", false}, {"\xC3\x89\xC3\x89\xC3\x89\xC3\x89\xC3\x89\xC3\x89~1.TXT", false},
      {"longname~1.bin", true}, {"LONGFI~1.DATA", true}, {"a.b~1.c", true}, {"LONGFI-1.BIN", true},
      // Plain and non-ASCII names.
      {"Default.xex", true}, {"kvr_common.bnk", true}, {"a b (1) [x] {y} #~!@$%^&'=+,;", true},
      {"\xC3\xA9t\xC3\xA9.bin", true}, {std::string(255, 'n'), true}};
  for (const Case& c : cases) EXPECT_EQ(gamecopy::IsSafeEntryName(c.name), c.safe) << "\"" << c.name << "\"";
}

// A folder record that names a table already read: its own, an ancestor's, a sibling's, or one
// overlapping another.
TEST(DiscImageTest, TablesThatReferBackMakeTheImageDamaged) {
  auto pointing_at = [](std::string name, std::string target, uint64_t size = 0, uint64_t skip_sectors = 0) {
    DiscNode node = DiscFolder(std::move(name), {});
    node.table_of = std::move(target);
    node.table_size = size;
    node.table_skip_sectors = skip_sectors;
    return node;
  };
  DiscNode two_sectors = DiscFolder("a", {DiscFile("a.bin", "a"), DiscFile("b.bin", "b")});
  two_sectors.table_size = 4096;
  struct Case {
    const char* what;
    std::vector<DiscNode> root;
  };
  std::vector<DiscNode> files = {DiscFile("a.bin", "a"), DiscFile("b.bin", "b")};
  const Case cases[] = {
      {"itself", {DiscFile("Default.xex", "x"), DiscFolder("a", {DiscFile("f", "1"), pointing_at("again", "a")})}},
      {"the root", {DiscFile("Default.xex", "x"), pointing_at("up", "")}},
      {"an ancestor", {DiscFolder("a", {DiscFolder("b", {DiscFile("f", "1"), pointing_at("up", "a")})})}},
      {"a sibling", {DiscFolder("a", files), pointing_at("b", "a")}},
      {"a sibling, one byte shorter", {DiscFolder("a", files), pointing_at("b", "a", 2047)}},
      {"a sibling's start, longer", {DiscFolder("a", files), DiscFolder("c", files), pointing_at("b", "a", 4096)}},
      {"a cousin", {DiscFolder("a", {DiscFolder("x", files)}), DiscFolder("b", {pointing_at("y", "a\\x")})}},
      {"a sibling's second sector", {two_sectors, pointing_at("b", "a", 2048, 1)}},
  };
  for (const Case& c : cases) {
    TempFolder temp;
    testbed::DiscImageSpec spec;
    spec.root = c.root;
    fs::path file = temp.path / L"game.iso";
    ASSERT_EQ(testbed::WriteDiscImage(spec, file).error, "") << c.what;
    DiscImage image;
    std::string message;
    EXPECT_FALSE(image.Open(file, message)) << c.what;
    EXPECT_EQ(message, kDamaged) << c.what;
  }
  // Folders with tables of their own side by side, and empty folders that all name sector 0 with
  // size 0, are fine.
  TempFolder temp;
  testbed::DiscImageSpec spec;
  spec.root = {DiscFolder("a", files), DiscFolder("b", files), DiscFolder("e1", {}), DiscFolder("e2", {})};
  ASSERT_EQ(testbed::WriteDiscImage(spec, temp.path / L"fine.iso").error, "");
  DiscImage image;
  std::string message;
  EXPECT_TRUE(image.Open(temp.path / L"fine.iso", message)) << message;
  EXPECT_EQ(image.entries.size(), 8u);
}

// Names that would be one file on Windows: the second would overwrite the first, or its part file
// would.
TEST(DiscImageTest, NamesThatAreOneFileOnWindowsMakeTheImageDamaged) {
  const std::string long_a = std::string(250, 'n') + "aaaaa";
  const std::string long_b = std::string(250, 'n') + "bbbbb";
  struct Case {
    const char* what;
    std::vector<DiscNode> content;  // of a folder "media"
    bool damaged;
  };
  const Case cases[] = {
      {"two names in other letter case", {DiscFile("Intro.bik", "1"), DiscFile("iNTRO.BIK", "2")}, true},
      {"the same name twice", {DiscFile("intro.bik", "1"), DiscFile("intro.bik", "2")}, true},
      {"a file and a folder", {DiscFile("data", "1"), DiscFolder("DATA", {DiscFile("x", "2")})}, true},
      {"a folder and a file", {DiscFolder("data", {}), DiscFile("Data", "2")}, true},
      {"letters beyond ASCII", {DiscFile("\xC3\x89t\xC3\xA9.bin", "1"), DiscFile("\xC3\xA9T\xC3\x89.bin", "2")}, true},
      {"bytes that are no UTF-8", {DiscFile("a\x80", "1"), DiscFile("a\x81", "2")}, true},
      {"a part name before its file", {DiscFile("x.part", "1"), DiscFile("x", "2")}, true},
      {"a part name after its file", {DiscFile("x", "1"), DiscFile("X.PART", "2")}, true},
      {"a folder named like a file's part", {DiscFile("x", "1"), DiscFolder("x.part", {})}, true},
      {"long names whose parts are one", {DiscFile(long_a, "1"), DiscFile(long_b, "2")}, true},
      {"a long name that is its own part", {DiscFile(std::string(250, 'n') + ".part", "1")}, true},
      {"a folder and a name like its part", {DiscFolder("x", {}), DiscFile("x.part", "2")}, false},
      {"names alike in other folders", {DiscFolder("a", {DiscFile("x", "1")}), DiscFolder("b", {DiscFile("X", "2")})}, false},
      {"names that differ", {DiscFile("x", "1"), DiscFile("y.part", "2"), DiscFile(long_a, "3")}, false},
      // The middle name shares the others' hash under libstdc++'s std::hash; elsewhere the row is a
      // plain pair in other letter case.
      {"a name of the same hash between two alike",
       {DiscFolder("ABCDJYNH", {}), DiscFolder("ABCE\xEC\x9C\x8A\xEF\xA0\xA7\xEF\x88\x86\xE9\xB0\xA3", {}),
        DiscFolder("abcdjynh", {})},
       true},
  };
  for (const Case& c : cases) {
    TempFolder temp;
    testbed::DiscImageSpec spec;
    spec.root = {DiscFile("Default.xex", "x"), DiscFolder("media", c.content)};
    fs::path file = temp.path / L"game.iso";
    ASSERT_EQ(testbed::WriteDiscImage(spec, file).error, "") << c.what;
    DiscImage image;
    std::string message;
    EXPECT_EQ(image.Open(file, message), !c.damaged) << c.what << ": " << message;
    if (c.damaged) {
      EXPECT_EQ(message, kDamaged) << c.what;
    }
  }
}

// The alias this file system gives a long name opens that name's file: an image naming a file like it
// would write over the long one. (A volume that makes no aliases names the file by its long name, so
// the image then holds one name twice.)
TEST(DiscImageTest, ANameLikeANeighboursShortAliasMakesTheImageDamaged) {
  TempFolder temp;
  fs::path probe = temp.path / L"longfilename.bin";
  util::WriteFileText(probe, "probe");
  std::wstring short_path(MAX_PATH, L'\0');
  DWORD length = GetShortPathNameW(probe.c_str(), short_path.data(), MAX_PATH);
  ASSERT_GT(length, 0u);
  ASSERT_LT(length, static_cast<DWORD>(MAX_PATH));
  std::string alias = util::WideToUtf8(fs::path(short_path.substr(0, length)).filename().wstring());
  ExpectDamaged({DiscFile("Default.xex", "x"),
                 DiscFolder("media", {DiscFile("longfilename.bin", "long"), DiscFile(alias, "alias")})},
                alias);
}

// However deep and wide the tree and however long its names, opening it holds a bounded amount of
// memory; what the bound does not allow is damaged.
TEST(DiscImageTest, DeepAndWideTablesAreHeldWithinBounds) {
  struct Case {
    const char* what;
    testbed::WideImageSpec spec;
    bool opens;
  };
  const Case cases[] = {
      {"16 folders of 255-byte names over 199,983 files of 255 bytes", {16, 255, 199983, 255, ""}, false},
      {"16 folders of 255-byte names over 199,983 short names", {16, 255, 199983, 8, ""}, false},
      {"200,000 names of 255 bytes at the top", {0, 1, 200000, 255, ""}, false},
      {"16 folders of 255-byte names over 3,000 files", {16, 255, 3000, 8, ""}, true},
      {"60,000 names of 255 bytes at the top", {0, 1, 60000, 255, ""}, true},
  };
  for (const Case& c : cases) {
    TempFolder temp;
    fs::path file = temp.path / L"wide.iso";
    ASSERT_EQ(testbed::WriteWideImage(c.spec, file).error, "") << c.what;
    DiscImage image;
    std::string message;
    size_t peak = 0;
    bool opened = false;
    {
      HeapMeter meter(64ull << 20);
      opened = image.Open(file, message);
      peak = meter.PeakGrowth();
    }
    EXPECT_EQ(opened, c.opens) << c.what << ": " << message;
    if (opened) {
      EXPECT_EQ(image.entries.size(), c.spec.depth + c.spec.files) << c.what;
      EXPECT_EQ(image.PathOf(image.entries.back()).size(),
                c.spec.depth * (c.spec.folder_name_length + 1) + c.spec.file_name_length) << c.what;
    } else {
      EXPECT_EQ(message, kDamaged) << c.what;
    }
    EXPECT_LT(peak, 64ull << 20) << c.what;
    std::printf("%s: %s, heap peak %.1f MiB\n", c.what, opened ? "opened" : "damaged", peak / 1048576.0);
  }
}

// A 64 MiB table holding two folder records that point back at it is read once, not once per path
// through the loop, and never held whole.
TEST(DiscImageTest, LargeTableReferringToItselfIsReadOnce) {
  TempFolder temp;
  DiscNode loop = DiscFolder("loop", {});
  for (const char* name : {"x", "y"}) {
    DiscNode back = DiscFolder(name, {});
    back.table_of = "loop";
    loop.children.push_back(back);
  }
  loop.table_size = 64ull << 20;
  testbed::DiscImageSpec spec;
  spec.root = {DiscFile("Default.xex", "x"), loop};
  fs::path file = temp.path / L"loop.iso";
  ASSERT_EQ(testbed::WriteDiscImage(spec, file).error, "");

  DiscImage image;
  std::string message;
  auto start = std::chrono::steady_clock::now();
  size_t peak = 0;
  {
    HeapMeter meter(100ull << 20);
    EXPECT_FALSE(image.Open(file, message));
    peak = meter.PeakGrowth();
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(message, kDamaged);
  EXPECT_LT(peak, 4ull << 20);
  std::printf("64 MiB table pointing at itself: %.2f s, heap peak %.1f MiB\n", seconds, peak / 1048576.0);
}

// Folders nested sixteen deep, each with a 1 MiB table: reading them holds one table at a time.
TEST(DiscImageTest, NestedTablesAreHeldOneAtATime) {
  TempFolder temp;
  DiscNode chain = testbed::DiscFolderChain(16, {DiscFile("inner.bin", "in")});
  for (DiscNode* folder = &chain;; folder = &folder->children[0]) {
    folder->table_size = 1 << 20;
    if (!folder->children[0].is_directory) break;
  }
  testbed::DiscImageSpec spec;
  spec.root = {chain};
  fs::path file = temp.path / L"deep.iso";
  ASSERT_EQ(testbed::WriteDiscImage(spec, file).error, "");
  DiscImage image;
  std::string message;
  size_t peak = 0;
  {
    HeapMeter meter(64ull << 20);
    EXPECT_TRUE(image.Open(file, message)) << message;
    peak = meter.PeakGrowth();
  }
  ASSERT_EQ(image.entries.size(), 17u);
  EXPECT_LT(peak, 2ull << 20);
}

TEST(DiscImageTest, FindMatchesWholePathsIgnoringCase) {
  TempFolder temp;
  testbed::DiscImageSpec spec;
  spec.root = SampleTree();
  fs::path file = temp.path / L"game.iso";
  ASSERT_EQ(testbed::WriteDiscImage(spec, file).error, "");
  DiscImage image;
  std::string message;
  ASSERT_TRUE(image.Open(file, message)) << message;
  const gamecopy::DiscEntry* xex = image.Find("DEFAULT.XEX");
  ASSERT_NE(xex, nullptr);
  EXPECT_EQ(image.PathOf(*xex), "Default.xex");
  ASSERT_NE(image.Find("Media\\Sub\\Deep.bin"), nullptr);
  EXPECT_EQ(image.Find("Media\\Sub\\Deep.bin")->size, 4u);
  EXPECT_EQ(image.Find("deep.bin"), nullptr);
  EXPECT_EQ(image.Find("media/sub/deep.bin"), nullptr);
  EXPECT_EQ(image.Find("media\\"), nullptr);
}

}  // namespace
