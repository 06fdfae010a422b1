#include "gamecopy/game_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "fixtures.h"
#include "gamecopy/disc_image.h"
#include "gamecopy/sha1.h"
#include "lib/disc_image_writer.h"
#include "support/folder_link.h"
#include "support/temp_folder.h"
#include "util/disk_space.h"
#include "util/file_system.h"
#include "util/files.h"
#include "util/text.h"

namespace {

namespace fs = std::filesystem;
using testbed::DiscFile;
using testbed::DiscFolder;
using testbed::DiscNode;

const char kXex[] = "the game's own executable";

std::vector<DiscNode> GameTree() {
  return {DiscFile("Default.xex", kXex),
          DiscFolder("media", {testbed::DiscGeneratedFile("intro.bik", 9 << 20, 7), DiscFile("empty.dat", ""),
                               DiscFolder("maps", {DiscFile("one.map", std::string(70000, 'm'))})}),
          DiscFile("kvr_common.bnk", std::string(3000, 'b'))};
}

// Everything below `folder` as relative path -> bytes ("/" for folders).
std::map<std::wstring, std::string> Tree(const fs::path& folder) {
  std::map<std::wstring, std::string> tree;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
    std::wstring relative = entry.path().lexically_relative(folder).wstring();
    tree[relative] = entry.is_directory() ? "/" : util::ReadFileText(entry.path());
  }
  return tree;
}

fs::path MadeFolder(const fs::path& folder) {
  fs::create_directories(folder);
  return folder;
}

struct Stage {
  TempFolder temp;
  builder::Progress progress;
  builder::Paths paths;
  // The log opens its file at once, so the work folder must exist before it.
  builder::BuildLog log{progress, MadeFolder(temp.path / L"work") / L"build.log"};
  std::string digest;

  Stage() {
    paths.game_dir = temp.path / L"game";
    paths.build_dir = temp.path / L"work";
    fs::create_directories(paths.build_dir);
    fs::create_directories(paths.game_dir);
    util::WriteFileText(temp.path / L"xex", kXex);
    paths.sdk_dir = MakeSdkAccepting(temp.path, gamecopy::Sha1OfFile(temp.path / L"xex"));
  }
  fs::path WriteImage(const testbed::DiscImageSpec& spec) {
    fs::path image = temp.path / L"copy.iso";
    EXPECT_EQ(testbed::WriteDiscImage(spec, image).error, "");
    paths.source = image;
    return image;
  }
  fs::path WriteGameImage() {
    testbed::DiscImageSpec spec;
    spec.root = GameTree();
    return WriteImage(spec);
  }
  int Prepare() { return gamecopy::PrepareGameFiles(paths, log, digest); }
};

TEST(GameFilesTest, ImageExtractionPlacesEveryFileAndListsThem) {
  Stage setup;
  setup.WriteGameImage();
  // The same files written as a folder are what the image must turn into.
  Stage expected;
  expected.WriteGameImage();
  gamecopy::DiscImage image;
  std::string message;
  ASSERT_TRUE(image.Open(expected.paths.source, message));

  ASSERT_EQ(setup.Prepare(), 0) << setup.progress.Error();
  EXPECT_EQ(setup.digest, gamecopy::Sha1OfFile(setup.temp.path / L"xex"));
  EXPECT_EQ(setup.progress.bytes_total, image.total_size);
  EXPECT_EQ(setup.progress.bytes_done, image.total_size);
  EXPECT_FLOAT_EQ(setup.progress.stage_fraction, 1.0f);
  std::string list = util::ReadFileText(setup.paths.game_dir / L"setup_files.txt");
  EXPECT_EQ(list,
            "Default.xex\nmedia\nmedia\\intro.bik\nmedia\\empty.dat\nmedia\\maps\nmedia\\maps\\one.map\nkvr_common.bnk\n");
  auto tree = Tree(setup.paths.game_dir);
  EXPECT_EQ(tree.size(), 8u);
  EXPECT_EQ(tree[L"Default.xex"], kXex);
  EXPECT_EQ(tree[L"media\\empty.dat"], "");
  EXPECT_EQ(tree[L"media\\maps\\one.map"], std::string(70000, 'm'));
  std::string intro(9 << 20, '\0');
  testbed::FillGenerated(7, 0, intro.data(), intro.size());
  EXPECT_TRUE(tree[L"media\\intro.bik"] == intro);
  EXPECT_EQ(setup.progress.TailLines(1), (std::vector<std::string>{"game files ready: " + util::SizeText(image.total_size)}));

  // The folder copy of the extracted files gives the same tree, byte for byte.
  Stage folder_copy;
  folder_copy.paths.source = setup.paths.game_dir;
  fs::remove(setup.paths.game_dir / L"setup_files.txt");
  ASSERT_EQ(folder_copy.Prepare(), 0) << folder_copy.progress.Error();
  fs::remove(folder_copy.paths.game_dir / L"setup_files.txt");
  EXPECT_EQ(Tree(folder_copy.paths.game_dir), Tree(setup.paths.game_dir));
  EXPECT_EQ(folder_copy.progress.bytes_done, folder_copy.progress.bytes_total);
}

TEST(GameFilesTest, ResumingRewritesOnlyMissingOrWrongSizeFiles) {
  Stage setup;
  setup.WriteGameImage();
  ASSERT_EQ(setup.Prepare(), 0) << setup.progress.Error();
  fs::path game = setup.paths.game_dir;
  fs::remove(game / L"kvr_common.bnk");
  util::WriteFileText(game / L"media" / L"maps" / L"one.map", "short");
  // Same size, other bytes: taken as complete, which proves it is not read again.
  util::WriteFileText(game / L"media" / L"intro.bik", std::string(9 << 20, 'z'));
  std::vector<uint64_t> reported;
  gamecopy::DiscImage image;
  std::string message;
  ASSERT_TRUE(image.Open(setup.paths.source, message));
  std::atomic<bool> cancel{false};
  ASSERT_TRUE(image.ExtractTo(game, {}, [&](uint64_t done, uint64_t) { reported.push_back(done); }, cancel, message))
      << message;
  EXPECT_EQ(util::ReadFileText(game / L"kvr_common.bnk"), std::string(3000, 'b'));
  EXPECT_EQ(util::ReadFileText(game / L"media" / L"maps" / L"one.map"), std::string(70000, 'm'));
  EXPECT_EQ(util::ReadFileText(game / L"media" / L"intro.bik"), std::string(9 << 20, 'z'));
  ASSERT_FALSE(reported.empty());
  EXPECT_EQ(reported.back(), image.total_size);
}

TEST(GameFilesTest, LeftOutNamesAreNeitherCountedNorWritten) {
  Stage setup;
  setup.WriteGameImage();
  gamecopy::DiscImage image;
  std::string message;
  ASSERT_TRUE(image.Open(setup.paths.source, message));
  std::atomic<bool> cancel{false};
  uint64_t last_total = 0;
  ASSERT_TRUE(image.ExtractTo(setup.paths.game_dir, {"MEDIA"}, [&](uint64_t, uint64_t total) { last_total = total; },
                              cancel, message));
  EXPECT_EQ(last_total, sizeof(kXex) - 1 + 3000);
  EXPECT_FALSE(fs::exists(setup.paths.game_dir / L"media"));
  EXPECT_TRUE(fs::exists(setup.paths.game_dir / L"kvr_common.bnk"));
}

TEST(GameFilesTest, CancelInsideALargeFileLeavesNoTrace) {
  Stage setup;
  testbed::DiscImageSpec spec;
  spec.root = {DiscFile("Default.xex", kXex), testbed::DiscGeneratedFile("big.bin", 40 << 20, 3)};
  setup.WriteImage(spec);
  gamecopy::DiscImage image;
  std::string message;
  ASSERT_TRUE(image.Open(setup.paths.source, message));
  std::atomic<bool> cancel{false};
  int calls = 0;
  auto stop_in_big_file = [&](uint64_t done, uint64_t) {
    ++calls;
    if (done > sizeof(kXex)) cancel = true;
  };
  EXPECT_FALSE(image.ExtractTo(setup.paths.game_dir, {}, stop_in_big_file, cancel, message));
  EXPECT_EQ(message, "Cancelled.");
  EXPECT_EQ(calls, 2);  // Default.xex, then the first 8 MiB of big.bin
  EXPECT_TRUE(fs::exists(setup.paths.game_dir / L"Default.xex"));
  EXPECT_FALSE(fs::exists(setup.paths.game_dir / L"big.bin"));
  EXPECT_FALSE(fs::exists(setup.paths.game_dir / L"big.bin.part"));
}

TEST(GameFilesTest, CancelBeforeTheStageWritesNothing) {
  Stage setup;
  setup.WriteGameImage();
  setup.progress.cancel = true;
  EXPECT_EQ(setup.Prepare(), 4);
  EXPECT_EQ(setup.progress.Error(), "Cancelled.");
  EXPECT_TRUE(fs::is_empty(setup.paths.game_dir));
  EXPECT_TRUE(setup.progress.done);
}

TEST(GameFilesTest, FileEndingPastTheImageIsCutShortWithoutAFinalFile) {
  Stage setup;
  testbed::DiscImageSpec spec;
  DiscNode lost = testbed::DiscGeneratedFile("lost.bin", 20 << 20, 5);
  lost.past_end = true;
  spec.root = {DiscFile("Default.xex", kXex), DiscFolder("media", {lost}),
               testbed::DiscGeneratedFile("half.bin", 20 << 20, 6)};
  spec.cut_in_file = "half.bin";
  setup.WriteImage(spec);
  gamecopy::DiscImage image;
  std::string message;
  ASSERT_TRUE(image.Open(setup.paths.source, message));
  std::atomic<bool> cancel{false};
  auto ignore = [](uint64_t, uint64_t) {};
  EXPECT_FALSE(image.ExtractTo(setup.paths.game_dir, {}, ignore, cancel, message));
  EXPECT_EQ(message, "The disc image is cut short: media\\lost.bin could not be read.");
  EXPECT_FALSE(fs::exists(setup.paths.game_dir / L"media" / L"lost.bin"));
  EXPECT_FALSE(fs::exists(setup.paths.game_dir / L"media" / L"lost.bin.part"));
  EXPECT_FALSE(image.ExtractTo(setup.paths.game_dir, {"media"}, ignore, cancel, message));
  EXPECT_EQ(message, "The disc image is cut short: half.bin could not be read.");
  EXPECT_FALSE(fs::exists(setup.paths.game_dir / L"half.bin"));
  // Through the stage the same sentence ends the build.
  EXPECT_EQ(setup.Prepare(), 4);
  EXPECT_EQ(setup.progress.Error(), "The disc image is cut short: media\\lost.bin could not be read.");
}

// Many small files (written beside the reading) with a large one between them: a stop among them
// leaves no ".part" file and only whole files under their names, and the next run completes the tree.
TEST(GameFilesTest, ManySmallFilesStopWholeAndResume) {
  Stage setup;
  std::vector<DiscNode> small_a, small_b;
  for (int i = 0; i < 150; ++i) {
    small_a.push_back(testbed::DiscGeneratedFile(util::Format("a%03d.dat", i), 1000 + i * 97, 10 + i));
    small_b.push_back(DiscFile(util::Format("b%03d.dat", i), std::string(i % 5 == 0 ? 0 : 500 + i, 'b')));
  }
  testbed::DiscImageSpec spec;
  spec.root = {DiscFile("Default.xex", kXex), DiscFolder("a", small_a),
               testbed::DiscGeneratedFile("between.bin", 12 << 20, 9), DiscFolder("b", small_b)};
  setup.WriteImage(spec);
  Stage expected;
  expected.paths.source = setup.paths.source;
  ASSERT_EQ(expected.Prepare(), 0) << expected.progress.Error();
  fs::remove(expected.paths.game_dir / L"setup_files.txt");
  const auto whole = Tree(expected.paths.game_dir);

  gamecopy::DiscImage image;
  std::string message;
  ASSERT_TRUE(image.Open(setup.paths.source, message));
  for (uint64_t stop_at : {uint64_t{30000}, uint64_t{(12 << 20) + 60000}}) {
    std::atomic<bool> cancel{false};
    auto stop = [&](uint64_t done, uint64_t) {
      if (done >= stop_at) cancel = true;
    };
    EXPECT_FALSE(image.ExtractTo(setup.paths.game_dir, {}, stop, cancel, message));
    EXPECT_EQ(message, "Cancelled.");
    auto placed = Tree(setup.paths.game_dir);
    EXPECT_LT(placed.size(), whole.size());
    for (const auto& [name, bytes] : placed) {
      EXPECT_NE(fs::path(name).extension(), L".part") << util::WideToUtf8(name);
      EXPECT_TRUE(whole.count(name) && whole.at(name) == bytes) << util::WideToUtf8(name);
    }
  }
  std::atomic<bool> cancel{false};
  ASSERT_TRUE(image.ExtractTo(setup.paths.game_dir, {}, [](uint64_t, uint64_t) {}, cancel, message)) << message;
  EXPECT_TRUE(Tree(setup.paths.game_dir) == whole);
}

// A small file that cannot take its name fails the extraction with its own sentence, and a later
// file does not hide it.
TEST(GameFilesTest, ASmallFileThatCannotBeWrittenFailsTheExtraction) {
  Stage setup;
  testbed::DiscImageSpec spec;
  spec.root = {DiscFile("Default.xex", kXex), DiscFile("blocked.dat", "blocked"), DiscFile("later.dat", "later")};
  setup.WriteImage(spec);
  fs::create_directories(setup.paths.game_dir / L"blocked.dat" / L"inside");
  gamecopy::DiscImage image;
  std::string message;
  ASSERT_TRUE(image.Open(setup.paths.source, message));
  std::atomic<bool> cancel{false};
  EXPECT_FALSE(image.ExtractTo(setup.paths.game_dir, {}, [](uint64_t, uint64_t) {}, cancel, message));
  EXPECT_EQ(message, "Could not write " + util::WideToUtf8((setup.paths.game_dir / L"blocked.dat").wstring()));
  EXPECT_FALSE(fs::exists(setup.paths.game_dir / L"blocked.dat.part"));
  EXPECT_EQ(setup.Prepare(), 4);
  EXPECT_EQ(setup.progress.Error(), message);
}

TEST(GameFilesTest, SameFolderIsNotCopiedButStillVerified) {
  Stage setup;
  util::WriteFileText(setup.paths.game_dir / L"Default.xex", kXex);
  util::WriteFileText(setup.paths.game_dir / L"kvr_common.bnk", "bank");
  // Another spelling of the same folder.
  setup.paths.source = setup.paths.game_dir / L"." / L"";
  ASSERT_EQ(setup.Prepare(), 0) << setup.progress.Error();
  EXPECT_FALSE(fs::exists(setup.paths.game_dir / L"setup_files.txt"));
  EXPECT_EQ(Tree(setup.paths.game_dir).size(), 2u);
}

TEST(GameFilesTest, SetupItemsAreNeitherCopiedNorListed) {
  Stage setup;
  fs::path copy = setup.temp.path / L"old_install";
  util::WriteFileText(copy / L"Default.xex", kXex);
  util::WriteFileText(copy / L"media" / L"a.bin", "a");
  util::WriteFileText(copy / L"media" / L"cache" / L"keep.bin", "nested cache is game data");
  for (const wchar_t* item : {L"kvr.exe", L"orboruntime.dll", L"setup.ini", L"kvr.pdb", L"unins000.dat",
                              L"Korvath Eldrune.lnk", L"logs\\setup.log", L"cache\\x.bin", L"UserData\\save.dat",
                              L"native_shaders\\shaders.dxil.pak", L"media\\crash.dmp"}) {
    util::WriteFileText(copy / item, "setup item");
  }
  setup.paths.source = copy;
  ASSERT_EQ(setup.Prepare(), 0) << setup.progress.Error();
  std::string list = util::ReadFileText(setup.paths.game_dir / L"setup_files.txt");
  // The walk's order is the file system's, so compare as a set.
  std::vector<std::string> lines;
  for (size_t start = 0; start < list.size();) {
    size_t end = list.find('\n', start);
    lines.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"Default.xex", "media", "media\\a.bin", "media\\cache",
                                             "media\\cache\\keep.bin"}));
  auto tree = Tree(setup.paths.game_dir);
  EXPECT_EQ(tree.size(), 6u);  // the five listed and setup_files.txt
}

TEST(GameFilesTest, SpaceIsCheckedBeforeAnythingIsWritten) {
  Stage setup;
  testbed::DiscImageSpec spec;
  spec.root = {DiscFile("Default.xex", kXex)};
  // Declared but never stored: four thousand files of almost 4 GiB make a copy no disk here holds.
  for (int i = 0; i < 4000; ++i) {
    DiscNode huge = testbed::DiscGeneratedFile(util::Format("huge%04d", i), 0xFFFF0000u, 1);
    huge.past_end = true;
    spec.root.push_back(huge);
  }
  setup.WriteImage(spec);
  util::WriteFileText(setup.paths.game_dir / L"earlier.bin", "kept");
  EXPECT_EQ(setup.Prepare(), 4);
  uint64_t needed = 4000ull * 0xFFFF0000u + sizeof(kXex) - 1 + (500ull << 20);
  EXPECT_EQ(setup.progress.Error(), "Not enough free space on " + util::DiskSpace(setup.paths.game_dir).drive + " (" +
                                        util::SizeText(needed) + " needed).");
  EXPECT_EQ(Tree(setup.paths.game_dir).size(), 1u);
}

TEST(GameFilesTest, RejectedCopiesEndWithResultTwo) {
  Stage setup;
  testbed::DiscImageSpec spec;
  spec.root = {DiscFile("Default.xex", "another build"), DiscFile("kvr_common.bnk", "b")};
  fs::path image = setup.WriteImage(spec);
  EXPECT_EQ(setup.Prepare(), 2);
  EXPECT_EQ(setup.progress.Error(),
            "Wrong version: " + util::WideToUtf8(image.wstring()) +
                " - This is Korvath: Eldrune, but another version of it (another region, or a changed Default.xex) "
                "than the one this port was made for.");
  EXPECT_TRUE(fs::is_empty(setup.paths.game_dir));
}

// An image with the right Default.xex that also carries programs and libraries: Windows would load
// a dwmapi.dll from the game folder into the game, so none of them is placed or listed.
TEST(GameFilesTest, ProgramsAndLibrariesInAnImageAreNotPlaced) {
  Stage setup;
  testbed::DiscImageSpec spec;
  spec.root = {DiscFile("Default.xex", kXex), DiscFile("dwmapi.dll", "MZ planted"), DiscFile("kvr.EXE", "MZ"),
               DiscFolder("media", {DiscFile("a.bin", "a"), DiscFile("version.Dll", "MZ")}),
               DiscFolder("plugins.dll", {DiscFile("inner.bin", "i")}), DiscFolder("UserData", {DiscFile("save.dat", "s")}),
               DiscFile("setup.ini", "version=evil\n"), DiscFile("kvr_common.bnk", "b")};
  setup.WriteImage(spec);
  ASSERT_EQ(setup.Prepare(), 0) << setup.progress.Error();
  EXPECT_EQ(util::ReadFileText(setup.paths.game_dir / L"setup_files.txt"),
            "Default.xex\nmedia\nmedia\\a.bin\nkvr_common.bnk\n");
  auto tree = Tree(setup.paths.game_dir);
  EXPECT_EQ(tree, (std::map<std::wstring, std::string>{{L"Default.xex", kXex},
                                                        {L"media", "/"},
                                                        {L"media\\a.bin", "a"},
                                                        {L"kvr_common.bnk", "b"},
                                                        {L"setup_files.txt", tree[L"setup_files.txt"]}}));
  // Progress counts what is placed.
  EXPECT_EQ(setup.progress.bytes_done, sizeof(kXex) - 1 + 2);
  EXPECT_FLOAT_EQ(setup.progress.stage_fraction, 1.0f);
}

// Windows opens a device for "COM1.bin.part" and writes "a." as "a"; an image naming such files is
// damaged, and even a table filled by other means is refused before anything is written.
TEST(GameFilesTest, NamesWindowsTreatsSpeciallyAreNeverWritten) {
  Stage setup;
  testbed::DiscImageSpec spec;
  spec.root = {DiscFile("Default.xex", kXex), DiscFolder("media", {DiscFile("COM1.bin", "serial")})};
  setup.WriteImage(spec);
  EXPECT_EQ(setup.Prepare(), 2);
  EXPECT_EQ(setup.progress.Error(), "Not this game: " + util::WideToUtf8(setup.paths.source.wstring()) +
                                        " - The disc image is damaged (its file table could not be read).");
  EXPECT_TRUE(fs::is_empty(setup.paths.game_dir));

  setup.WriteGameImage();
  for (const char* name : {"media\\COM1.bin", "media\\nul.txt", "media.\\one.map", "media\\a ", "a?b"}) {
    gamecopy::DiscImage image;
    std::string message;
    ASSERT_TRUE(image.Open(setup.paths.source, message)) << message;
    image.entries.back().path = name;
    std::atomic<bool> cancel{false};
    EXPECT_FALSE(image.ExtractTo(setup.paths.game_dir, {}, [](uint64_t, uint64_t) {}, cancel, message)) << name;
    EXPECT_EQ(message, "The disc image is damaged (its file table could not be read).") << name;
    EXPECT_TRUE(fs::is_empty(setup.paths.game_dir)) << name;
  }
}

// The uninstaller removes what setup_files.txt lists, so a list that cannot be written fails the stage.
TEST(GameFilesTest, UnwritableFileListFailsTheStage) {
  Stage setup;
  setup.WriteGameImage();
  fs::create_directories(setup.paths.game_dir / L"setup_files.txt");
  EXPECT_EQ(setup.Prepare(), 4);
  EXPECT_EQ(setup.progress.Error(),
            "Could not write " + util::WideToUtf8((setup.paths.game_dir / L"setup_files.txt").wstring()) +
                " (is the disk full?)");
  EXPECT_EQ(setup.digest, "");
}

// "Change" on the setup page can put the game folder inside the copy's folder or the other way round;
// the copy would then walk into its own output.
TEST(GameFilesTest, FolderCopyRefusesFoldersInsideEachOther) {
  Stage setup;
  fs::path copy = setup.temp.path / L"copy";
  util::WriteFileText(copy / L"Default.xex", kXex);
  util::WriteFileText(copy / L"media" / L"a.bin", "a");
  struct Case {
    fs::path source;
    fs::path game;
    std::string sentence;
  };
  fs::path inside_copy = copy / L"Games" / L"Korvath";
  fs::path holding_copy = setup.temp.path;
  const Case cases[] = {
      {copy, inside_copy, "The game folder " + util::WideToUtf8(inside_copy.wstring()) +
                              " lies inside the game copy's folder: choose a game folder outside it."},
      // Another spelling of the same folders.
      {setup.temp.path / L"COPY" / L"." / L"", setup.temp.path / L"copy" / L"media" / L".." / L"game",
       "The game folder " + util::WideToUtf8((setup.temp.path / L"copy" / L"media" / L".." / L"game").wstring()) +
           " lies inside the game copy's folder: choose a game folder outside it."},
      {copy, holding_copy, "The game copy's folder " + util::WideToUtf8(copy.wstring()) +
                               " lies inside the game folder: choose a game folder that does not hold the copy."},
  };
  for (const Case& c : cases) {
    builder::Progress progress;
    builder::BuildLog log{progress, setup.temp.path / L"work" / L"build.log"};
    builder::Paths paths = setup.paths;
    paths.source = c.source;
    paths.game_dir = c.game;
    std::string digest;
    EXPECT_EQ(gamecopy::PrepareGameFiles(paths, log, digest), 4) << c.sentence;
    EXPECT_EQ(progress.Error(), c.sentence);
    EXPECT_FALSE(fs::exists(inside_copy));
    EXPECT_FALSE(fs::exists(copy / L"game"));
    EXPECT_FALSE(fs::exists(holding_copy / L"setup_files.txt"));
  }
  EXPECT_EQ(gamecopy::NestingFailure(copy, setup.temp.path / L"copy2"), "");
  EXPECT_EQ(gamecopy::NestingFailure(copy / L"media", copy / L"maps"), "");
}

TEST(GameFilesTest, FolderWalkErrorsFailTheCopyExceptFoldersTheUserMayNotRead) {
  util::FsResult denied{false, ERROR_ACCESS_DENIED, "C:\\copy\\private: Access denied."};
  util::FsResult gone{false, ERROR_PATH_NOT_FOUND, "C:\\copy\\media: The system cannot find the path specified."};
  util::FsResult not_ready{false, ERROR_NOT_READY, "D:\\copy: The device is not ready."};
  EXPECT_EQ(gamecopy::FolderWalkFailure({}), "");
  EXPECT_EQ(gamecopy::FolderWalkFailure({denied}), "");
  EXPECT_EQ(gamecopy::FolderWalkFailure({denied, gone, not_ready}),
            "Could not read the game copy's folder C:\\copy\\media: The system cannot find the path specified.");
  EXPECT_EQ(gamecopy::FolderWalkFailure({not_ready}), "Could not read the game copy's folder D:\\copy: The device is not ready.");
}

TEST(GameFilesTest, FolderCopyReachesPastTheOldPathLimit) {
  Stage setup;
  fs::path copy = setup.temp.path / L"copy";
  fs::path deep = L"media";
  while (deep.wstring().size() < 300) deep /= std::wstring(40, L'd');
  ASSERT_TRUE(util::WriteFileAtomic(copy / L"Default.xex", kXex).ok);
  ASSERT_TRUE(util::WriteFileAtomic(copy / deep / L"far.bin", "far away").ok);
  setup.paths.source = copy;
  ASSERT_EQ(setup.Prepare(), 0) << setup.progress.Error();
  std::optional<util::FileEntry> placed = util::ReadEntry(setup.paths.game_dir / deep / L"far.bin");
  ASSERT_TRUE(placed.has_value());
  EXPECT_EQ(placed->size, 8u);
  std::string list = util::ReadFileText(setup.paths.game_dir / L"setup_files.txt");
  EXPECT_NE(list.find(util::WideToUtf8((deep / L"far.bin").wstring()) + "\n"), std::string::npos) << list;
  EXPECT_EQ(setup.progress.bytes_done, sizeof(kXex) - 1 + 8);
}

TEST(GameFilesTest, FolderCopyNamesLinksAndDoesNotFollowThem) {
  Stage setup;
  fs::path copy = setup.temp.path / L"copy";
  util::WriteFileText(copy / L"Default.xex", kXex);
  util::WriteFileText(copy / L"media" / L"a.bin", "a");
  util::WriteFileText(setup.temp.path / L"elsewhere" / L"big.bin", "not part of the copy");
  ASSERT_TRUE(MakeFolderLink(copy / L"media" / L"linked", setup.temp.path / L"elsewhere"));
  setup.paths.source = copy;
  int code = setup.Prepare();
  RemoveFolderLink(copy / L"media" / L"linked");
  ASSERT_EQ(code, 0) << setup.progress.Error();
  EXPECT_FALSE(fs::exists(setup.paths.game_dir / L"media" / L"linked"));
  EXPECT_EQ(util::ReadFileText(setup.paths.game_dir / L"media" / L"a.bin"), "a");
  EXPECT_EQ(util::ReadFileText(setup.paths.game_dir / L"setup_files.txt").find("linked"), std::string::npos);
  std::string log = util::ReadFileText(setup.temp.path / L"work" / L"build.log");
  EXPECT_NE(log.find("not following the link media\\linked"), std::string::npos) << log;
}

// Read-only files of a copy (a disc's files often are) arrive writable, so uninstall can remove them,
// and every file gets its final name only once complete.
TEST(GameFilesTest, FolderCopyDropsReadOnlyAndLeavesNoPartFiles) {
  Stage setup;
  fs::path copy = setup.temp.path / L"copy";
  util::WriteFileText(copy / L"Default.xex", kXex);
  util::WriteFileText(copy / L"media" / L"new.bin", "new");
  util::WriteFileText(copy / L"media" / L"kept.bin", "kept");
  util::WriteFileText(copy / L"media" / L"stale.bin", "fresh bytes");
  for (const wchar_t* name : {L"new.bin", L"kept.bin", L"stale.bin"}) {
    ASSERT_TRUE(SetFileAttributesW((copy / L"media" / name).c_str(), FILE_ATTRIBUTE_READONLY));
  }
  // What an earlier copy left: a complete file and a short one, both read-only.
  fs::path game_media = setup.paths.game_dir / L"media";
  util::WriteFileText(game_media / L"kept.bin", "KEPT");
  util::WriteFileText(game_media / L"stale.bin", "short");
  SetFileAttributesW((game_media / L"kept.bin").c_str(), FILE_ATTRIBUTE_READONLY);
  SetFileAttributesW((game_media / L"stale.bin").c_str(), FILE_ATTRIBUTE_READONLY);
  setup.paths.source = copy;
  ASSERT_EQ(setup.Prepare(), 0) << setup.progress.Error();
  for (const wchar_t* name : {L"new.bin", L"kept.bin", L"stale.bin"}) {
    DWORD attributes = GetFileAttributesW((game_media / name).c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(attributes & FILE_ATTRIBUTE_READONLY, 0u) << fs::path(name).string();
  }
  EXPECT_EQ(util::ReadFileText(game_media / L"new.bin"), "new");
  EXPECT_EQ(util::ReadFileText(game_media / L"kept.bin"), "KEPT");
  EXPECT_EQ(util::ReadFileText(game_media / L"stale.bin"), "fresh bytes");
  for (const auto& [path, bytes] : Tree(setup.paths.game_dir)) {
    EXPECT_NE(fs::path(path).extension(), L".part") << fs::path(path).string();
  }
  for (const wchar_t* name : {L"new.bin", L"kept.bin", L"stale.bin"}) {
    SetFileAttributesW((copy / L"media" / name).c_str(), FILE_ATTRIBUTE_NORMAL);
  }
}

TEST(GameFilesTest, PlacedExecutableIsVerified) {
  Stage setup;
  fs::path copy = setup.temp.path / L"copy";
  util::WriteFileText(copy / L"Default.xex", kXex);
  setup.paths.source = copy;
  // A stale, different Default.xex of the same size in the game folder is taken as complete.
  util::WriteFileText(setup.paths.game_dir / L"Default.xex", std::string(sizeof(kXex) - 1, 'x'));
  EXPECT_EQ(setup.Prepare(), 2);
  EXPECT_EQ(setup.progress.Error(),
            "The installed Default.xex is not the version this port was made for (the copy is damaged?).");
  // setup_files.txt is written once all files are placed, before the check.
  EXPECT_EQ(util::ReadFileText(setup.paths.game_dir / L"setup_files.txt"), "Default.xex\n");
}

}  // namespace
