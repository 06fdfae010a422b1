/*
 * Checks the disc image writer by writing images from tree specs and reading them back with the
 * XDVDFS checker. The checker reports each entry's path, offset, size and table depth, and whether
 * the whole tree could be walked. Written and listed entries are compared in the same order. Raw
 * bytes read with ReadAt and LittleEndian check records, filler and the descriptor, whose bytes 20
 * to 23 hold the root table's sector. Sectors are 2048 bytes, the descriptor sits 0x10000 into the
 * partition, and file data starts at sector 33 or later.
 */
#include "lib/disc_image_writer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>

#include "support/child_path.h"
#include "support/temp_folder.h"
#include "testbed/xdvdfs_checker.h"
#include "util/env.h"
#include "util/files.h"
#include "util/process.h"
#include "util/text.h"

namespace {

using testbed::DiscFile;
using testbed::DiscFolder;
using testbed::DiscGeneratedFile;

// Seven entries in listing order: Default.xex, media, media\intro.bik (5000 generated bytes, seed
// 7), media\empty, media\deeper, media\deeper\note.txt and zero.bin. Empty folders and empty files
// are both covered.
std::vector<testbed::DiscNode> SmallTree() {
  return {DiscFile("Default.xex", "XEX2 sample"),
          DiscFolder("media", {DiscGeneratedFile("intro.bik", 5000, 7),
                               DiscFolder("empty", {}),
                               DiscFolder("deeper", {DiscFile("note.txt", "hello")})}),
          DiscFile("zero.bin", "")};
}

// Bytes from seed, starting at offset, so a slice matches the same span of a longer run, as the
// slicing test checks.
std::string Generated(uint64_t seed, uint64_t offset, size_t count) {
  std::string bytes(count, '\0');
  testbed::FillGenerated(seed, offset, bytes.data(), count);
  return bytes;
}

TEST(DiscImageWriter, LaysOutTheTreeAtEveryPartitionOffset) {
  TempFolder temp;
  // Each listed partition offset must be found by the checker and give the same layout relative to
  // it.
  for (uint64_t partition : testbed::kDiscPartitionOffsets) {
    SCOPED_TRACE(partition);
    std::filesystem::path image = temp.path / L"game.iso";
    testbed::DiscImageSpec spec;
    spec.root = SmallTree();
    spec.partition_offset = partition;
    testbed::DiscImageResult written = testbed::WriteDiscImage(spec, image);
    ASSERT_EQ(written.error, "");
    EXPECT_EQ(written.image_size, std::filesystem::file_size(image));
    // Images are padded to whole 2048-byte sectors.
    EXPECT_EQ(written.image_size % 2048, 0u);

    XdvdfsListing listing = ListXdvdfs(image);
    ASSERT_EQ(listing.partition_offset, partition);
    EXPECT_TRUE(listing.complete);
    std::vector<std::string> paths;
    for (const XdvdfsEntry& entry : listing.entries) paths.push_back(entry.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"Default.xex", "media", "media\\intro.bik", "media\\empty",
                                               "media\\deeper", "media\\deeper\\note.txt", "zero.bin"}));
    // The writer and the checker list entries in the same order, so they can be compared index by
    // index.
    ASSERT_EQ(listing.entries.size(), written.entries.size());
    for (size_t i = 0; i < listing.entries.size(); ++i) {
      EXPECT_EQ(listing.entries[i].offset, written.entries[i].offset) << paths[i];
      EXPECT_EQ(listing.entries[i].size, written.entries[i].size) << paths[i];
      EXPECT_EQ(listing.entries[i].is_directory, written.entries[i].is_directory) << paths[i];
      if (listing.entries[i].size > 0) {
        // 33 sectors is 0x10800 bytes. The descriptor takes sector 32, at 0x10000, so no file data
        // may lie before its end.
        EXPECT_GE(listing.entries[i].offset, partition + 33 * 2048) << paths[i];
      }
    }
    // Indices follow SmallTree's order: 0 is Default.xex, 2 intro.bik, 5 note.txt, 6 zero.bin and
    // 3 the empty folder.
    EXPECT_EQ(ReadAt(image, listing.entries[0].offset, 11), "XEX2 sample");
    EXPECT_EQ(ReadAt(image, listing.entries[2].offset, 5000), Generated(7, 0, 5000));
    EXPECT_EQ(ReadAt(image, listing.entries[5].offset, 5), "hello");
    EXPECT_EQ(listing.entries[6].size, 0u);
    EXPECT_EQ(listing.entries[3].size, 0u);  // an empty folder has no table
  }
}

// Noise is written before a partition at 0x2080000. The spot where a partition at 0 would keep its
// descriptor then holds neither the tag nor zeros, and the checker must still find the real
// partition.
TEST(DiscImageWriter, NoiseBeforeThePartitionHidesNoTagAtEarlierOffsets) {
  TempFolder temp;
  std::filesystem::path image = temp.path / L"noisy.iso";
  testbed::DiscImageSpec spec;
  spec.root = SmallTree();
  spec.partition_offset = 0x2080000;
  spec.noise_before_partition = true;
  ASSERT_EQ(testbed::WriteDiscImage(spec, image).error, "");
  std::string early = ReadAt(image, 0x10000, 2048);
  EXPECT_NE(early.substr(0, 20), "MICROSOFT*XBOX*MEDIA");
  EXPECT_NE(early, std::string(2048, '\0'));
  EXPECT_EQ(ListXdvdfs(image).partition_offset, 0x2080000u);
}

// 150 records of 14 bytes plus a 29-character name, each rounded up for alignment, do not fit one
// sector, so the table spans several whole sectors.
TEST(DiscImageWriter, LongTablesSpanSectorsWithFiller) {
  TempFolder temp;
  std::filesystem::path image = temp.path / L"wide.iso";
  std::vector<testbed::DiscNode> files;
  for (int i = 0; i < 150; ++i) files.push_back(DiscFile(util::Format("file_with_a_long_name_%03d.dat", i), "x"));
  testbed::DiscImageSpec spec;
  spec.root = {DiscFolder("wide", files)};
  testbed::DiscImageResult written = testbed::WriteDiscImage(spec, image);
  ASSERT_EQ(written.error, "");

  XdvdfsListing listing = ListXdvdfs(image);
  EXPECT_TRUE(listing.complete);
  ASSERT_EQ(listing.entries.size(), 151u);
  EXPECT_EQ(listing.entries[150].path, "wide\\file_with_a_long_name_149.dat");
  const XdvdfsEntry& wide = listing.entries[0];
  EXPECT_GT(wide.size, 2048u);
  EXPECT_EQ(wide.size % 2048, 0u);
  // Records never cross a sector boundary: the first sector ends in 0xFF filler.
  std::string table = ReadAt(image, wide.offset, static_cast<size_t>(wide.size));
  EXPECT_EQ(static_cast<unsigned char>(table[2046]), 0xFF);
  EXPECT_EQ(static_cast<unsigned char>(table[2047]), 0xFF);
  // Byte 13 of a record is its name length, so a nonzero value here shows a record begins right at
  // the second sector.
  EXPECT_NE(static_cast<unsigned char>(table[2048 + 13]), 0);  // a record starts the second sector
}

// Each variant damages one thing, and the checker must report just that damage.
TEST(DiscImageWriter, BrokenVariantsAreBrokenAsIntended) {
  TempFolder temp;
  std::filesystem::path image = temp.path / L"broken.iso";

  testbed::DiscImageSpec truncated;
  truncated.root = SmallTree();
  truncated.truncate_at = 0x10000 + 100;
  ASSERT_EQ(testbed::WriteDiscImage(truncated, image).error, "");
  // Truncated 100 bytes into the descriptor, so the tree cannot be walked.
  EXPECT_EQ(std::filesystem::file_size(image), 0x10000u + 100);
  EXPECT_FALSE(ListXdvdfs(image).complete);

  testbed::DiscImageSpec cut_file;
  cut_file.root = SmallTree();
  cut_file.cut_in_file = "media\\intro.bik";
  ASSERT_EQ(testbed::WriteDiscImage(cut_file, image).error, "");
  XdvdfsListing listing = ListXdvdfs(image);
  EXPECT_TRUE(listing.complete);
  ASSERT_EQ(listing.entries.size(), 7u);
  // The image stops halfway through intro.bik, at 2500 of its 5000 bytes. Every table is still
  // whole, so the listing is complete.
  EXPECT_EQ(std::filesystem::file_size(image), listing.entries[2].offset + 2500);

  testbed::DiscImageSpec cut_table;
  cut_table.root = SmallTree();
  cut_table.cut_in_table = "media";
  ASSERT_EQ(testbed::WriteDiscImage(cut_table, image).error, "");
  listing = ListXdvdfs(image);
  // Cutting a table leaves the descriptor intact, so the partition is still found at 0.
  EXPECT_EQ(listing.partition_offset, 0u);
  EXPECT_FALSE(listing.complete);
  EXPECT_EQ(listing.entries.size(), 2u);  // Default.xex and media, then media's table is short

  testbed::DiscImageSpec overrun;
  overrun.root = SmallTree();
  // Index 1 is media. The listing loses media\deeper and note.txt, so the overrunning record is
  // deeper, the last in media's table, and everything under it goes too.
  overrun.root[1].name_past_table = true;
  ASSERT_EQ(testbed::WriteDiscImage(overrun, image).error, "");
  listing = ListXdvdfs(image);
  EXPECT_TRUE(listing.complete);
  EXPECT_EQ(listing.overruns, 1);
  std::vector<std::string> paths;
  for (const XdvdfsEntry& entry : listing.entries) paths.push_back(entry.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"Default.xex", "media", "media\\intro.bik", "media\\empty", "zero.bin"}));

  testbed::DiscImageSpec past_end;
  past_end.root = SmallTree();
  // Default.xex points past the end of the image; the checker still lists it with that offset.
  past_end.root[0].past_end = true;
  ASSERT_EQ(testbed::WriteDiscImage(past_end, image).error, "");
  listing = ListXdvdfs(image);
  ASSERT_FALSE(listing.entries.empty());
  EXPECT_EQ(listing.entries[0].path, "Default.xex");
  EXPECT_GT(listing.entries[0].offset, std::filesystem::file_size(image));
}

// Seventeen nested folders, d1 to d17, with leaf.txt inside, plus names holding dots, both slashes
// and a colon: 17 + 1 + 4 = 22 entries.
TEST(DiscImageWriter, DeepChainsAndHostileNamesAreStoredAsGiven) {
  TempFolder temp;
  std::filesystem::path image = temp.path / L"odd.iso";
  testbed::DiscImageSpec spec;
  spec.root = {testbed::DiscFolderChain(17, {DiscFile("leaf.txt", "deep")}), DiscFile("..", "up"),
               DiscFile("a\\b", "1"), DiscFile("a/b", "2"), DiscFile("c:x", "3")};
  ASSERT_EQ(testbed::WriteDiscImage(spec, image).error, "");
  XdvdfsListing listing = ListXdvdfs(image);
  ASSERT_EQ(listing.entries.size(), 22u);
  const XdvdfsEntry& leaf = listing.entries[17];
  EXPECT_EQ(leaf.path, "d1\\d2\\d3\\d4\\d5\\d6\\d7\\d8\\d9\\d10\\d11\\d12\\d13\\d14\\d15\\d16\\d17\\leaf.txt");
  EXPECT_EQ(leaf.table_depth, 17);  // the table that holds it lies deeper than 16 levels
  EXPECT_EQ(listing.entries[16].table_depth, 16);
  std::set<std::string> names;
  // Order among the four odd names is not checked, only that each is stored unchanged.
  for (size_t i = 18; i < 22; ++i) names.insert(listing.entries[i].path);
  EXPECT_EQ(names, (std::set<std::string>{"..", "a\\b", "a/b", "c:x"}));
}

TEST(DiscImageWriter, ManyEntriesCostLittleSpace) {
  TempFolder temp;
  for (uint64_t count : {200000ull, 200001ull, 999ull}) {
    SCOPED_TRACE(count);
    std::filesystem::path image = temp.path / L"many.iso";
    testbed::DiscImageResult written = testbed::WriteManyEntriesImage(image, count, 0xFD90000);
    ASSERT_EQ(written.error, "");
    EXPECT_EQ(written.entry_count, count);
    // About 20 KiB of table per 1000 entries.
    EXPECT_LT(written.image_size, 0xFD90000u + 5 * 1024 * 1024);
    XdvdfsListing listing = ListXdvdfs(image);
    EXPECT_EQ(listing.partition_offset, 0xFD90000u);
    EXPECT_EQ(listing.entries.size(), count);
  }
}

// table_of makes a folder record point at another folder's table, with an empty name meaning the
// root. table_size overrides the size the record declares, and table_skip_sectors moves the
// pointer further into the named table.
TEST(DiscImageWriter, FolderRecordsCanNameOtherTables) {
  TempFolder temp;
  std::filesystem::path image = temp.path / L"loops.iso";
  testbed::DiscNode self = DiscFolder("self", {});
  self.table_of = "media";
  testbed::DiscNode root = DiscFolder("root", {});
  root.table_of = "";
  root.table_size = 100;
  testbed::DiscNode padded = DiscFolder("padded", {DiscFile("a", "1")});
  padded.table_size = 5000;
  testbed::DiscNode inside = DiscFolder("inside", {});
  inside.table_of = "padded";
  inside.table_size = 2048;
  inside.table_skip_sectors = 1;
  testbed::DiscImageSpec spec;
  spec.root = {DiscFolder("media", {DiscFile("a.bin", "a"), self}), root, padded, inside};
  testbed::DiscImageResult written = testbed::WriteDiscImage(spec, image);
  ASSERT_EQ(written.error, "");
  std::map<std::string, testbed::DiscWrittenEntry> by_path;
  for (const testbed::DiscWrittenEntry& entry : written.entries) by_path[entry.path] = entry;
  // self names its parent's table, which is a single sector.
  EXPECT_EQ(by_path["media\\self"].offset, by_path["media"].offset);
  EXPECT_EQ(by_path["media\\self"].size, 2048u);
  std::string descriptor = ReadAt(image, 0x10000, 32);
  // root names the root table, read from the descriptor's sector field, while declaring only 100
  // bytes.
  EXPECT_EQ(by_path["root"].offset, uint64_t{LittleEndian(descriptor, 20, 4)} * 2048);
  EXPECT_EQ(by_path["root"].size, 100u);
  // The padded table is stored in whole sectors of filler after its one record.
  EXPECT_EQ(by_path["padded"].size, 5000u);
  // 5000 bytes round up to three sectors. The lone record "a" has name length 1 at byte 13, and
  // the last bytes of the third sector are filler.
  std::string table = ReadAt(image, by_path["padded"].offset, 3 * 2048);
  EXPECT_EQ(table.substr(13, 2), std::string("\x01" "a", 2));
  EXPECT_EQ(table.substr(3 * 2048 - 8), std::string(8, '\xFF'));
  EXPECT_LE(by_path["padded\\a"].offset, written.image_size);
  // The file's data follows the whole padded table, not just its declared 5000 bytes.
  EXPECT_GE(by_path["padded\\a"].offset, by_path["padded"].offset + 3 * 2048);
  // A record can name a table's second sector.
  EXPECT_EQ(by_path["inside"].offset, by_path["padded"].offset + 2048);
  EXPECT_EQ(by_path["inside"].size, 2048u);
  std::string record = ReadAt(image, by_path["inside"].record_offset, 14);
  // Bytes 4 to 7 of a record hold its table's sector number, here one past padded's first sector.
  EXPECT_EQ(uint64_t{LittleEndian(record, 4, 4)} * 2048, by_path["inside"].offset);

  testbed::DiscNode nowhere = DiscFolder("nowhere", {});
  nowhere.table_of = "missing";
  spec.root = {nowhere};
  // Naming a table that no folder has is an error rather than a dangling record.
  EXPECT_NE(testbed::WriteDiscImage(spec, image).error, "");
}

TEST(DiscImageWriter, WideImagesHoldManyEntriesAndLongPathsInFewBytes) {
  TempFolder temp;
  std::filesystem::path image = temp.path / L"wide.iso";
  // Three folders with 255-character names and 5000 files named as below. written.entries holds
  // only the first 1003 of the 5003 listed entries.
  testbed::DiscImageResult written = testbed::WriteWideImage({3, 255, 5000, 20, ".log"}, image);
  ASSERT_EQ(written.error, "");
  EXPECT_EQ(written.entry_count, 5003u);
  ASSERT_EQ(written.entries.size(), 1003u);
  // 5000 records of 38 bytes, 40 with their alignment, 51 to a sector, after three tables of one record.
  EXPECT_EQ(written.image_size, (33 + 3 + 99) * 2048u);
  XdvdfsListing listing = ListXdvdfs(image);
  EXPECT_TRUE(listing.complete);
  ASSERT_EQ(listing.entries.size(), 5003u);
  std::set<std::string> names;
  for (const XdvdfsEntry& entry : listing.entries) names.insert(entry.path);
  EXPECT_EQ(names.size(), 5003u);
  const std::string folders = std::string(255, 'a') + "\\" + std::string(255, 'b') + "\\" + std::string(255, 'c');
  EXPECT_EQ(listing.entries[2].path, folders);
  EXPECT_TRUE(listing.entries[2].is_directory);
  // A file name is its number padded with underscores to 20 characters, so 4999 takes 16 of them.
  // With .log that makes 24 characters, and 14 + 24 gives the 38-byte records above.
  EXPECT_EQ(listing.entries.back().path, folders + "\\4999" + std::string(16, '_') + ".log");
  EXPECT_EQ(listing.entries.back().size, 0u);
  for (size_t i = 0; i < written.entries.size(); ++i) {
    EXPECT_EQ(written.entries[i].path, listing.entries[i].path);
    std::string record = ReadAt(image, written.entries[i].record_offset, 14 + 255);
    std::string name = listing.entries[i].path.substr(listing.entries[i].path.rfind('\\') + 1);
    // Byte 13 is the name length and the name follows from byte 14, so each record stores the full
    // last path part.
    EXPECT_EQ(record.substr(14, static_cast<unsigned char>(record[13])), name) << i;
  }
}

TEST(DiscImageWriter, GeneratedBytesCanBeMadeInSlices) {
  std::string whole = Generated(42, 0, 100000);
  // Slices starting at odd offsets, including one just past 65536, must match the whole run, so
  // generation can start anywhere.
  EXPECT_EQ(Generated(42, 3, 997), whole.substr(3, 997));
  EXPECT_EQ(Generated(42, 65541, 30000), whole.substr(65541, 30000));
  EXPECT_NE(Generated(43, 0, 100000), whole);
  // Incompressible enough: every byte value turns up, none much more often than the others.
  std::vector<int> counts(256, 0);
  for (unsigned char c : whole) ++counts[c];
  // 100000 bytes over 256 values average about 390 each, so 250 to 550 allows a wide but bounded
  // spread.
  for (int count : counts) {
    EXPECT_GT(count, 250);
    EXPECT_LT(count, 550);
  }
}

TEST(DiscImageWriter, CommandWritesADescribedTree) {
  TempFolder temp;
  std::filesystem::path description = temp.path / L"tree.txt";
  // One entry per line, indented two spaces per level. text gives literal content, file a
  // generated size and seed, and %20 and %5C stand for a space and a backslash. Comment lines and
  // CRLF endings are accepted.
  ASSERT_TRUE(util::WriteFileText(description,
                                  "# a game\r\n"
                                  "text Default.xex XEX2%20sample\n"
                                  "folder media\n"
                                  "  file intro.bik 3000 7\n"
                                  "  folder my%20stuff name-past-table\n"
                                  "    text a.txt a\n"
                                  "    text b%5Cc.txt b\n"
                                  "file lost.bin 10 past-end\n"));
  std::filesystem::path image = temp.path / L"cli.iso";
  std::filesystem::path tool = util::ProgramFolder() / L"testbed" / L"make_disc_image.exe";
  std::wstring command = util::Quote(tool.wstring()) + L" " + util::Quote(image.wstring()) + L" --tree " +
                         util::Quote(description.wstring()) + L" --partition 0x2080000";
  std::string output;
  ASSERT_EQ(util::RunProcess(command, nullptr, {}, 0x20, nullptr, &output), 0) << output;
  // Seven entries are written, but name-past-table on my stuff makes its last record, b\c.txt,
  // unreadable, so six paths are listed.
  EXPECT_NE(output.find("7 entries"), std::string::npos) << output;

  XdvdfsListing listing = ListXdvdfs(image);
  EXPECT_EQ(listing.partition_offset, 0x2080000u);
  std::vector<std::string> paths;
  for (const XdvdfsEntry& entry : listing.entries) paths.push_back(entry.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"Default.xex", "media", "media\\intro.bik", "media\\my stuff",
                                             "media\\my stuff\\a.txt", "lost.bin"}));
  EXPECT_EQ(ReadAt(image, listing.entries[0].offset, 11), "XEX2 sample");
  EXPECT_EQ(ReadAt(image, listing.entries[2].offset, 3000), Generated(7, 0, 3000));
  // past-end makes lost.bin point beyond the image.
  EXPECT_GT(listing.entries[5].offset, std::filesystem::file_size(image));

  std::wstring bad = util::Quote(tool.wstring()) + L" " + util::Quote(image.wstring()) + L" --frobnicate";
  // An unknown option exits 2, while a tree naming a missing table exits 1 below.
  EXPECT_EQ(util::RunProcess(bad, nullptr, {}, 0x20, nullptr, &output), 2);

  // A folder whose record names the root's table, declaring 100 bytes.
  ASSERT_TRUE(util::WriteFileText(description, "text a x\nfolder up table-of= table-size=100\n"));
  command = util::Quote(tool.wstring()) + L" " + util::Quote(image.wstring()) + L" --tree " +
            util::Quote(description.wstring());
  ASSERT_EQ(util::RunProcess(command, nullptr, {}, 0x20, nullptr, &output), 0) << output;
  // The root table's sector comes from descriptor bytes 20 to 23.
  uint32_t root_sector = LittleEndian(ReadAt(image, 0x10000, 32), 20, 4);
  // Record a takes 14 + 1 bytes, rounded up to 16, so up starts at byte 16 of the root table.
  std::string up = ReadAt(image, uint64_t{root_sector} * 2048 + 16, 16);
  EXPECT_EQ(up.substr(13, 3), std::string("\x02" "up", 3));
  // up's record points back at the root table and declares 100 bytes.
  EXPECT_EQ(LittleEndian(up, 4, 4), root_sector);
  EXPECT_EQ(LittleEndian(up, 8, 4), 100u);
  ASSERT_TRUE(util::WriteFileText(description, "folder up table-of=nowhere\n"));
  // A table-of naming no folder makes the tool exit 1.
  EXPECT_EQ(util::RunProcess(command, nullptr, {}, 0x20, nullptr, &output), 1);
}

}  // namespace
